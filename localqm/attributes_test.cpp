// The table of attributes against the options table of docs/localqm.md, so
// that the page says what define and alter take.
#include "localqm/attributes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/files.h"

namespace localqm {
namespace {

// A table row's cells, trimmed; "\|" inside a cell is a bar.
std::vector<std::string> Cells(const std::string& line) {
  std::vector<std::string> cells;
  std::string cell;
  for (size_t i = 1; i < line.size(); ++i) {
    if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == '|') {
      cell += line[++i];
    } else if (line[i] == '|') {
      size_t first = cell.find_first_not_of(' ');
      cells.push_back(
          first == std::string::npos
              ? ""
              : cell.substr(first, cell.find_last_not_of(' ') - first + 1));
      cell.clear();
    } else {
      cell += line[i];
    }
  }
  return cells;
}

// 999999999 as 999,999,999.
std::string Grouped(int64_t number) {
  std::string digits = std::to_string(number);
  for (size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
  return digits;
}

// Each row of the page's table under "## define": the option and what
// follows it, the file's key, the default and the range of a count (none
// for a word or a 0|1), in the table's order, and no other row.
TEST(AttributeTableTest, TheDocsOptionsTableIsTheTable) {
  const std::string page = testing_records::ReadFile(LOCALQM_DOC);
  size_t at = page.find("\n## define ");
  ASSERT_NE(at, std::string::npos);
  at = page.find("\n| option |", at);
  ASSERT_NE(at, std::string::npos);
  std::vector<std::vector<std::string>> rows;
  for (at = page.find('\n', at + 1) + 1; page.compare(at, 1, "|") == 0;) {
    size_t end = page.find('\n', at);
    std::string line = page.substr(at, end - at);
    if (line.compare(0, 4, "|---") != 0) rows.push_back(Cells(line));
    at = end + 1;
  }
  ASSERT_EQ(rows.size(), kAttributeCount);
  for (size_t i = 0; i < kAttributeCount; ++i) {
    const AttributeRow& row = kAttributeTable[i];
    SCOPED_TRACE(row.key);
    ASSERT_EQ(rows[i].size(), 4u);
    EXPECT_EQ(rows[i][0],
              "`" + std::string(row.option) + " " + row.value + "`");
    EXPECT_EQ(rows[i][1].rfind("`" + std::string(row.key) + "`: ", 0), 0u)
        << rows[i][1];
    EXPECT_EQ(rows[i][2], ShownValue(row, row.fallback));
    EXPECT_EQ(rows[i][3], row.words == nullptr && row.most > 1
                              ? "0 to " + Grouped(row.most)
                              : "");
  }
}

}  // namespace
}  // namespace localqm
