// What a crash of the machine can leave of the files under one folder: the
// changes a stream of work made to them, recorded in order as they
// succeeded, and for any point of that stream a state the disk could hold
// after a power loss there, chosen by random.
//
// The model: a file holds every write made before its last flush, and each
// later write whole, torn at a sector or dropped, in any combination. A name
// made, given to another or removed is kept once its folder (both folders,
// for a rename) has been flushed after it; of the names' other changes a
// first part is kept, in order.
#ifndef TESTS_CRASH_STATE_H
#define TESTS_CRASH_STATE_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace testing_records {

class FileChanges {
 public:
  // Names an open file for the stream's calls: a descriptor, or a process
  // and its descriptor.
  using Handle = int64_t;

  // Changes to paths outside folder are not recorded.
  explicit FileChanges(const std::string& folder);

  // A file that was there before the stream began, with its bytes now.
  void AddExisting(const std::string& path);

  // The stream's changes, each told after it succeeded. A handle stands for
  // the file it was opened on until it is closed (or opened again).
  void Opened(Handle handle, const std::string& path);
  void Closed(Handle handle);
  void Wrote(Handle handle, uint64_t offset, std::string bytes);
  void Cut(Handle handle, uint64_t size);
  void Flushed(Handle handle);
  void FolderFlushed(const std::string& folder);
  void Renamed(const std::string& from, const std::string& to);
  void Removed(const std::string& path);

  // The number of changes recorded: a crash can come after any first part.
  size_t events() const { return events_; }

  // The points where a crash puts the most in doubt: just before each flush
  // (of a file or a folder), and after the last change. A crash anywhere
  // else can leave only states that one at the next of these can leave too.
  std::vector<size_t> CrashPoints() const;

  // Writes into the folder into, as the recorded folder's files, what a
  // crash after the first cut changes could leave.
  void BuildState(size_t cut, std::mt19937* random,
                  const std::string& into) const;

 private:
  struct Write {
    bool truncate;
    uint64_t offset;  // or the size cut to
    std::string bytes;
  };
  // A file as the stream changed it, its names aside.
  struct Inode {
    std::string initial;
    std::vector<std::pair<size_t, Write>> writes;  // with their event index
    std::vector<size_t> flushes;                   // event indexes
  };
  // A name bound to inode (>= 0), given to another (kRename), or removed.
  struct NameChange {
    size_t event;
    std::string path, to;
    int inode;
  };
  static constexpr int kRename = -1, kRemove = -2;

  bool Ours(const std::string& path) const;
  Inode* OpenInode(Handle handle);
  bool Durable(const NameChange& change, size_t cut) const;
  std::map<std::string, int> NamesAt(size_t cut, std::mt19937* random) const;
  std::string ContentAt(const Inode& inode, size_t cut,
                        std::mt19937* random) const;

  std::string folder_;
  std::vector<Inode> inodes_;
  std::map<std::string, int> initial_names_;
  std::map<std::string, int> names_;  // as the stream goes
  std::map<Handle, int> open_;
  std::vector<NameChange> name_changes_;
  std::vector<std::pair<size_t, std::string>> folder_flushes_;
  size_t events_ = 0;
};

}  // namespace testing_records

#endif  // TESTS_CRASH_STATE_H
