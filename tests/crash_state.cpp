// The states a crash of the machine can leave of a folder's files.
#include "tests/crash_state.h"

#include <algorithm>
#include <filesystem>
#include <utility>

#include "tests/files.h"

namespace testing_records {
namespace {

// A folder's path in one spelling, for comparing folders.
std::string FolderName(const std::filesystem::path& folder) {
  // Normalizing and then dropping an empty last part gives one spelling per folder: "dir/./sub/"
  // becomes "dir/sub/", whose filename is empty, so its parent "dir/sub" is kept, the same as for
  // "dir/sub".
  std::filesystem::path normal = folder.lexically_normal();
  if (!normal.has_filename()) normal = normal.parent_path();
  return normal.string();
}

// The normalized folder holding path, in the same spelling that FolderFlushed stores, so Durable
// can compare the two with ==.
std::string FolderOf(const std::string& path) {
  return FolderName(std::filesystem::path(path).parent_path());
}

}  // namespace

FileChanges::FileChanges(const std::string& folder) : folder_(folder) {}

bool FileChanges::Ours(const std::string& path) const {
  // A plain string prefix test on the path as given, with no normalization.
  return path.compare(0, folder_.size(), folder_) == 0;
}

// Binds the name in both the starting names and the running names, and takes the file's current
// bytes as its inode's initial content.
void FileChanges::AddExisting(const std::string& path) {
  initial_names_[path] = static_cast<int>(inodes_.size());
  names_[path] = initial_names_[path];
  inodes_.push_back({ReadFile(path), {}, {}});
}

void FileChanges::Opened(Handle handle, const std::string& path) {
  // Dropped first so that a handle reused on a path outside the folder no longer writes to the
  // inode it had before.
  open_.erase(handle);
  if (!Ours(path)) return;
  auto named = names_.find(path);
  int inode;
  // An unknown name is a new file: it gets an empty inode and a recorded name change that binds
  // the name to it.
  if (named == names_.end()) {
    inode = static_cast<int>(inodes_.size());
    inodes_.emplace_back();
    names_[path] = inode;
    name_changes_.push_back({events_++, path, "", inode});
  } else {
    inode = named->second;
  }
  open_[handle] = inode;
}

void FileChanges::Closed(Handle handle) { open_.erase(handle); }

FileChanges::Inode* FileChanges::OpenInode(Handle handle) {
  // Yields null for handles not open on a file under the folder, so Wrote, Cut and Flushed ignore
  // them.
  auto found = open_.find(handle);
  return found == open_.end() ? nullptr
                              : &inodes_[static_cast<size_t>(found->second)];
}

void FileChanges::Wrote(Handle handle, uint64_t offset, std::string bytes) {
  if (Inode* inode = OpenInode(handle)) {
    inode->writes.push_back({events_++, {false, offset, std::move(bytes)}});
  }
}

void FileChanges::Cut(Handle handle, uint64_t size) {
  if (Inode* inode = OpenInode(handle)) {
    inode->writes.push_back({events_++, {true, size, ""}});
  }
}

void FileChanges::Flushed(Handle handle) {
  if (Inode* inode = OpenInode(handle)) inode->flushes.push_back(events_++);
}

void FileChanges::FolderFlushed(const std::string& folder) {
  // Records the normalized name, so a flush of "dir/" and one of "dir" both match FolderOf's
  // spelling.
  if (Ours(folder) || FolderName(folder) == FolderName(folder_)) {
    folder_flushes_.push_back({events_++, FolderName(folder)});
  }
}

void FileChanges::Renamed(const std::string& from, const std::string& to) {
  if (!Ours(from) || !Ours(to)) return;
  name_changes_.push_back({events_++, from, to, kRename});
  names_[to] = names_[from];
  names_.erase(from);
}

void FileChanges::Removed(const std::string& path) {
  if (!Ours(path)) return;
  name_changes_.push_back({events_++, path, "", kRemove});
  names_.erase(path);
}

// Each event index is used once, so the points hold no duplicates. A cut at a flush's own index
// leaves that flush out, because only events below the cut count.
std::vector<size_t> FileChanges::CrashPoints() const {
  std::vector<size_t> points;
  for (const Inode& inode : inodes_) {
    points.insert(points.end(), inode.flushes.begin(), inode.flushes.end());
  }
  for (const auto& flush : folder_flushes_) points.push_back(flush.first);
  points.push_back(events_);
  std::sort(points.begin(), points.end());
  return points;
}

// Whether the change's folders were flushed after it, before cut.
bool FileChanges::Durable(const NameChange& change, size_t cut) const {
  auto flushed_after = [&](const std::string& folder) {
    for (const auto& [at, flushed] : folder_flushes_) {
      // The flush must come strictly after the change and strictly before the cut.
      if (at > change.event && at < cut && flushed == folder) return true;
    }
    return false;
  };
  return flushed_after(FolderOf(change.path)) &&
         (change.inode != kRename || flushed_after(FolderOf(change.to)));
}

// The names a crash at cut leaves: every durable change, and a first part
// of the others, in order.
std::map<std::string, int> FileChanges::NamesAt(size_t cut,
                                                std::mt19937* random) const {
  size_t others = 0;
  for (const NameChange& change : name_changes_) {
    if (change.event < cut && !Durable(change, cut)) ++others;
  }
  // Durable changes are always applied. For example, with 3 changes not durable, kept is 0 to 3;
  // kept = 2 applies the first two of them and drops the third.
  size_t kept = others == 0 ? 0 : (*random)() % (others + 1);
  std::map<std::string, int> names = initial_names_;
  for (const NameChange& change : name_changes_) {
    if (change.event >= cut) break;
    if (!Durable(change, cut)) {
      if (kept == 0) continue;
      --kept;
    }
    if (change.inode >= 0) {
      names[change.path] = change.inode;
    } else if (names.count(change.path) == 0) {
      continue;  // a name whose making was lost
    } else if (change.inode == kRename) {
      names[change.to] = names[change.path];
      names.erase(change.path);
    } else {
      names.erase(change.path);
    }
  }
  return names;
}

// A file's bytes after a crash at cut: all it held at its last flush, then
// each later write whole, torn at a sector (its first sectors only) or
// dropped.
std::string FileChanges::ContentAt(const Inode& inode, size_t cut,
                                   std::mt19937* random) const {
  size_t flushed = 0;
  // Flushes are in event order, so this ends with the last one before the cut, or 0 if there is
  // none, which leaves every write in doubt.
  for (size_t at : inode.flushes) {
    if (at < cut) flushed = at;
  }
  std::string content = inode.initial;
  for (const auto& [at, write] : inode.writes) {
    if (at >= cut) break;
    std::string bytes = write.bytes;
    if (at >= flushed) {  // not yet on stable storage
      // 0 drops the write, 1 tears it, and 2 or 3 keep it whole.
      const unsigned choice = (*random)() % 4;
      if (choice == 0) continue;  // dropped
      uint64_t end = write.offset + bytes.size();
      // A sector boundary past the write's first sector. For example, offset 100 with 1200 bytes
      // gives end 1300, and the sector is 512, 1024 or 1536. Choosing 512 keeps 412 bytes, while
      // 1536 is at or past the end and keeps the write whole. A cut has no bytes, so it is only
      // ever dropped or kept whole.
      uint64_t sector =
          (write.offset / 512 + 1 + (*random)() % (bytes.size() / 512 + 1)) *
          512;
      if (choice == 1 && sector < end) bytes.resize(sector - write.offset);
    }
    if (write.truncate) {
      content.resize(static_cast<size_t>(write.offset));
      continue;
    }
    size_t end = static_cast<size_t>(write.offset) + bytes.size();
    // A write past the end fills the gap with NUL bytes.
    if (content.size() < end) content.resize(end, '\0');
    content.replace(static_cast<size_t>(write.offset), bytes.size(), bytes);
  }
  return content;
}

void FileChanges::BuildState(size_t cut, std::mt19937* random,
                             const std::string& into) const {
  // All random draws for names come before any for content, and content then follows the map's
  // order, so one seed gives one state.
  for (const auto& [path, number] : NamesAt(cut, random)) {
    std::string content =
        ContentAt(inodes_[static_cast<size_t>(number)], cut, random);
    std::string relative = path.substr(folder_.size());
    std::filesystem::create_directories(
        std::filesystem::path(into + relative).parent_path());
    WriteFile(into + relative, content);
  }
}

}  // namespace testing_records
