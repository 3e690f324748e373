#include "console/console.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include <string>

#ifndef _WIN32
#include <pty.h>
#include <unistd.h>
#endif

namespace {

using std::string;
using namespace std::string_literals;

// Standard output as a terminal and as a file: outside text is masked on
// the one and left as it is on the other; a NUL ends it as ever.
TEST(ConsoleTest, ShownTextIsMaskedWhereTheStreamIsATerminal) {
  const struct {
    string text, on_terminal;
  } cases[] = {
      {"QM1.ORDERS", "QM1.ORDERS"},
      {"QM\x1b[31mX", "QM?[31mX"},
      {"\x1b]0;title\x07 tab\t cr\r lf\n", "?]0;title? tab? cr? lf?"},
      {"\x7f\x80\xff\x9b~ ", "????~ "},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.on_terminal);
    SetShowsPrintableOnly(stdout, false);
    EXPECT_EQ(ShownText(stdout, c.text.c_str()), c.text.c_str());
    SetShowsPrintableOnly(stdout, true);
    EXPECT_EQ(string(ShownText(stdout, c.text.c_str())), c.on_terminal);
  }
  SetShowsPrintableOnly(stdout, false);
}

// One print may show four texts; a text longer than the room is cut, never
// written past it.
TEST(ConsoleTest, FourTextsOfOnePrintStayApartAndALongOneIsCut) {
  SetShowsPrintableOnly(stderr, true);
  const char* shown[4];
  const char* texts[4] = {"a\x01", "b\x02", "c\x03", "d\x04"};
  for (int i = 0; i < 4; i++) shown[i] = ShownText(stderr, texts[i]);
  EXPECT_EQ(string(shown[0]) + shown[1] + shown[2] + shown[3], "a?b?c?d?");
  const string longest(CONSOLE_SHOWN_SIZE + 40, '\x1b');
  EXPECT_EQ(string(ShownText(stderr, longest.c_str())),
            string(CONSOLE_SHOWN_SIZE - 1, '?'));
  SetShowsPrintableOnly(stderr, false);
}

TEST(ConsoleTest, OnlyATerminalIsOne) {
  FILE* file = tmpfile();
  ASSERT_NE(file, nullptr);
  EXPECT_FALSE(IsTerminal(file));
  EXPECT_FALSE(ShowsPrintableOnly(file));
  fclose(file);
#ifndef _WIN32
  int master, slave;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  FILE* terminal = fdopen(slave, "w");
  EXPECT_TRUE(IsTerminal(terminal));
  EXPECT_TRUE(ShowsPrintableOnly(terminal));
  fclose(terminal);
  close(master);
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  FILE* pipe_end = fdopen(ends[1], "w");
  EXPECT_FALSE(IsTerminal(pipe_end));
  fclose(pipe_end);
  close(ends[0]);
#endif
}

}  // namespace
