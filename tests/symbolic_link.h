// Symbolic links for tests of code that must not follow them.
#ifndef TESTS_SYMBOLIC_LINK_H
#define TESTS_SYMBOLIC_LINK_H

#include <string>

namespace testing_records {

// Makes link (replacing a file there) a symbolic link to the file target;
// false where this system or user cannot. On Windows that takes developer
// mode or the right to make links, and Wine makes none (it answers yes to
// the call and makes nothing), so the link is looked for afterwards.
bool MakeSymbolicLink(const std::string& target, const std::string& link);

}  // namespace testing_records

#endif  // TESTS_SYMBOLIC_LINK_H
