// The localqm commands on queue managers and queues: create, define, alter,
// stop, start, list, check, clear and unload.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "localqm/admin.h"
#include "localqm/attributes.h"
#include "localqm/program.h"

namespace localqm::program {
namespace {

// The options of define and alter, each an attribute of the table.
bool ParseDefineOptions(const CommandLine& line,
                        localqm::Attributes* attributes, std::string* error) {
  // Each option is looked up in the attribute table and its value parsed for that row. The loop
  // stops at the first unknown option or rejected value, with error naming both; rows set before
  // that stay set in attributes.
  for (const auto& [option, value] : line.options) {
    const AttributeRow* row = FindAttributeByOption(option);
    int64_t number = 0;
    if (row == nullptr || !ParseOptionValue(*row, value, &number)) {
      *error = "bad value '" + value + "' for " + option;
      return false;
    }
    row->set(attributes, number);
  }
  return true;
}

// A line of list's table: cells two blanks apart, each padded to its width,
// counts on the left and words on the right, the last word unpadded.
struct Cell {
  std::string text;
  size_t width;
  bool right;
};

std::string TableLine(const std::vector<Cell>& cells) {
  std::string line;
  for (size_t i = 0; i < cells.size(); ++i) {
    const Cell& cell = cells[i];
    // Padding is the width less the text's length, or none where the text is already as wide:
    // width 9 and text "12" give 7 blanks, and text wider than its cell is kept whole, pushing
    // later cells right.
    std::string pad(cell.width - std::min(cell.width, cell.text.size()), ' ');
    if (i > 0) line += "  ";
    if (cell.right) {
      line += pad + cell.text;
    } else {
      // A left-aligned last cell gets no padding, so lines end without trailing blanks; a
      // right-aligned cell is padded before its text wherever it stands.
      line += cell.text + (i + 1 < cells.size() ? pad : "");
    }
  }
  return line;
}

// The queue's name and depth, then each attribute that list shows; the
// heads where queue is nullptr.
std::vector<Cell> QueueCells(const localqm::QueueInfo* queue, size_t width) {
  // The name column is as wide as the caller says; depth is a fixed 9 wide and right-aligned.
  std::vector<Cell> cells = {
      {queue ? Shown(stdout, queue->name) : "QUEUE", width, false},
      {queue ? std::to_string(queue->depth) : "DEPTH", 9, true}};
  for (const AttributeRow& row : kAttributeRows) {
    // Rows without a column head are not shown by list. A row without words is a number and is
    // right-aligned; one with words is left-aligned.
    if (row.column == nullptr) continue;
    cells.push_back(
        {queue ? ShownValue(row, row.get(queue->attributes)) : row.column,
         static_cast<size_t>(row.width), row.words == nullptr});
  }
  return cells;
}

// The queue managers, one a line, marked where they are the default or
// stopped.
int ListQmgrs(const CommandLine& line) {
  std::vector<localqm::QmgrInfo> qmgrs;
  std::string error;
  if (!localqm::ListQmgrs(line.root, &qmgrs, &error)) return Failure(error);
  size_t width = 0;
  for (const auto& qmgr : qmgrs) width = std::max(width, qmgr.name.size());
  for (const auto& qmgr : qmgrs) {
    std::string text = qmgr.name;
    // Only marked names are padded to the longest name. A stopped queue manager that is not the
    // default gets nine blanks in place of "default", so "stopped" lines up. With names "a" and
    // "bbb", "a" being the default: "a    default".
    if (qmgr.is_default || qmgr.stopped) {
      text.resize(width, ' ');
      text += qmgr.is_default ? "  default" : "         ";
      if (qmgr.stopped) text += "  stopped";
    }
    // Trailing blanks are cut from every line.
    text.erase(text.find_last_not_of(' ') + 1);
    std::printf("%s\n", Shown(stdout, text).c_str());
  }
  return kExitSuccess;
}

}  // namespace

int List(const CommandLine& line) {
  // With no operand, list shows the queue managers; otherwise the first operand names the queue
  // manager whose queues are listed.
  if (line.operands.empty()) return ListQmgrs(line);
  std::vector<localqm::QueueInfo> queues;
  std::string error;
  if (!localqm::ListQueues(line.root, line.operands[0], &queues, &error)) {
    return Failure(error);
  }
  // A stopped queue manager is reported, and its queues are still listed below.
  if (localqm::QmgrStopped(line.root, line.operands[0])) {
    std::printf("queue manager %s is stopped\n",
                Shown(stdout, line.operands[0]).c_str());
  }
  // Starts at 5, the length of the "QUEUE" head, so the head fits in the name column.
  size_t width = 5;
  for (const auto& queue : queues) width = std::max(width, queue.name.size());
  std::printf("%s\n", TableLine(QueueCells(nullptr, width)).c_str());
  for (const auto& queue : queues) {
    // A damage note is shown in place of the remark; whichever is shown follows the row after two
    // blanks.
    const std::string& note = queue.note.empty() ? queue.remark : queue.note;
    std::printf("%s%s%s\n", TableLine(QueueCells(&queue, width)).c_str(),
                note.empty() ? "" : "  ", Shown(stdout, note).c_str());
  }
  return kExitSuccess;
}

int Check(const CommandLine& line) {
  const std::string& qmgr = line.operands[0];
  std::vector<localqm::QueueInfo> queues;
  std::string error;
  // A second operand is passed on as the queue to check; without it, an empty name is passed.
  if (!localqm::CheckQueues(line.root, qmgr,
                            line.operands.size() > 1 ? line.operands[1] : "",
                            &queues, &error)) {
    return Failure(error);
  }
  size_t damaged = 0;
  for (const auto& queue : queues) {
    // An empty note means the queue checked whole; its remark, if any, follows ", then ".
    if (queue.note.empty()) {
      std::printf(
          "%s: whole, %llu message%s%s%s\n", Shown(stdout, queue.name).c_str(),
          static_cast<unsigned long long>(queue.depth),
          queue.depth == 1 ? "" : "s", queue.remark.empty() ? "" : ", then ",
          Shown(stdout, queue.remark).c_str());
    } else {
      ++damaged;
      std::printf("%s: damaged: %s\n", Shown(stdout, queue.name).c_str(),
                  Shown(stdout, queue.note).c_str());
    }
  }
  // Flushed so the per-queue lines come out before whatever Failure writes.
  std::fflush(stdout);
  if (damaged == 0) return kExitSuccess;
  // Two damaged of five gives "2 of 5 queues on queue manager Q are damaged"; one of one gives "1
  // of 1 queue ... is damaged".
  return Failure(
      std::to_string(damaged) + " of " + std::to_string(queues.size()) +
      (queues.size() == 1 ? " queue" : " queues") + " on queue manager " +
      qmgr + (damaged == 1 ? " is" : " are") + " damaged");
}

int Unload(const CommandLine& line) {
  // Operands are queue manager, queue, then the file written.
  const std::string& file = line.operands[2];
  uint64_t messages = 0;
  std::string note, error;
  if (!localqm::UnloadQueue(line.root, line.operands[0], line.operands[1], file,
                            &messages, &note, &error)) {
    return Failure(error);
  }
  std::printf("%llu message%s written to %s\n",
              static_cast<unsigned long long>(messages),
              messages == 1 ? "" : "s", Shown(stdout, file).c_str());
  if (!note.empty()) std::printf("then %s\n", Shown(stdout, note).c_str());
  return kExitSuccess;
}

int Create(const CommandLine& line) {
  std::string error;
  // The queue manager is made the default only where --default is given.
  if (!localqm::CreateQmgr(line.root, line.operands[0],
                           line.options.count("--default") > 0, &error)) {
    return Failure(error);
  }
  return kExitSuccess;
}

int DefineOrAlter(const CommandLine& line) {
  // An alter with no options is refused before anything is read or changed.
  if (line.command == "alter" && line.options.empty()) {
    return UsageError("alter takes at least one option of define");
  }
  std::string error;
  localqm::Attributes attributes;
  // Options are parsed once into fresh attributes, so a bad value is a usage error before the
  // queue is touched.
  if (!ParseDefineOptions(line, &attributes, &error)) return UsageError(error);
  // Define uses the parsed attributes. Alter parses the same options again onto the queue's
  // current attributes inside AlterQueue's callback, so only the options given change. The second
  // parse's result is ignored: the same options already parsed.
  bool ok = line.command == "define"
                ? localqm::DefineQueue(line.root, line.operands[0],
                                       line.operands[1], attributes, &error)
                : localqm::AlterQueue(
                      line.root, line.operands[0], line.operands[1],
                      [&](localqm::Attributes* now) {
                        ParseDefineOptions(line, now, &error);
                      },
                      &error);
  return ok ? kExitSuccess : Failure(error);
}

int StopOrStart(const CommandLine& line) {
  std::string error;
  // "stop" marks the queue manager stopped; any other command here, "start", clears it.
  if (!localqm::SetStopped(line.root, line.operands[0], line.command == "stop",
                           &error)) {
    return Failure(error);
  }
  return kExitSuccess;
}

int Clear(const CommandLine& line) {
  std::string error;
  if (!localqm::ClearQueue(line.root, line.operands[0], line.operands[1],
                           &error)) {
    return Failure(error);
  }
  return kExitSuccess;
}

}  // namespace localqm::program
