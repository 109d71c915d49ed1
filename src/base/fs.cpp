/*
 * Wraps the POSIX file calls so that most failures become an OsError carrying the errno value.
 * Atomic writes run through AtomicFileWriter: it creates a temporary file beside the target,
 * collects the bytes there and renames it over the target on commit; without a commit its
 * destructor removes the file. is_atomic_write_temp_name recognizes the names such writes use. The
 * rest covers reading, exclusive creation, temporary folders that remove themselves, and path
 * checks.
 */
#include "base/fs.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <system_error>
#include <vector>

#include "base/hash.h"
#include "base/ids.h"
#include "base/unicode.h"

namespace tallow::base {
namespace {

// A temporary file's name: "." + the target's name cut to kTempStemBytes + kTempMark + the hex
// digits of kTempRandomBytes random bytes. Within one name's 255 bytes whatever the target's length.
constexpr std::size_t kTempStemBytes = 200;
constexpr std::string_view kTempMark = ".tmp-";
// Written as 12 hex digits, so the longest name is 1 + 200 + 5 + 12 = 218 bytes.
// is_atomic_write_temp_name relies on the same constants: after a change it no longer matches
// files left over in the old shape.
constexpr std::size_t kTempRandomBytes = 6;

// Not drawn through the test hook: a fixed test source would make every name collide.
std::string random_suffix() {
  std::array<std::uint8_t, kTempRandomBytes> bytes{};
  os_random_source().fill(bytes);
  // is_atomic_write_temp_name accepts lowercase digits only, so the two must agree on this form.
  return to_hex(bytes);
}

}  // namespace

// A rename changes the folder rather than the file, so the new name is durable only once the
// folder itself is flushed.
void sync_directory(const std::filesystem::path& dir) noexcept {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;  // the rename has happened; durability of the entry is best effort here
  ::fsync(fd);
  ::close(fd);
}

std::string os_error_text(int errnum) {
  char buf[256];
  // The GNU variant may return a pointer to a fixed text and leave buf untouched, so only the
  // returned pointer is used.
  const char* text = ::strerror_r(errnum, buf, sizeof buf);  // GNU variant
  std::string out(text);
  out += " (os error ";
  out += std::to_string(errnum);
  out += ')';
  return out;
}

OsError::OsError(int code) : Error(os_error_text(code)), code_(code) {}

void UniqueFd::reset() noexcept {
  if (fd_ >= 0) ::close(fd_);
  // Marks the object as empty, so a second call cannot close a number the system has since given
  // to another file.
  fd_ = -1;
}

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw OsError(errno);
    }
    // Without this, a write that takes nothing would repeat forever.
    if (n == 0) throw Error("failed to write whole buffer");
    // write may take only part of the bytes: if it takes 4 of 10, the next round offers the
    // remaining 6.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::string read_file(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) throw OsError(errno);
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw OsError(errno);
    }
    if (n == 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

// Reads from the descriptor's current position to the end, or until more than max_bytes have
// arrived. The result may therefore be longer than max_bytes, and the caller has to compare its
// size to notice a file that is too large.
std::string read_up_to(int fd, std::uint64_t max_bytes, std::uint64_t expected_size) {
  constexpr std::size_t kStep = 64 * 1024;
  // One byte beyond the limit is enough to show the excess: with a limit of 100 and an expected
  // size of 250, 101 bytes are read and returned.
  const std::uint64_t first = expected_size > max_bytes ? max_bytes + 1 : expected_size;
  std::string out(static_cast<std::size_t>(first), '\0');
  std::size_t got = 0;
  for (;;) {
    if (got == out.size()) {
      if (got > max_bytes) break;
      // expected_size is only a hint. Once the buffer is full, more room is added, and the next
      // read either finds the end or picks up what the file has gained.
      out.resize(got + kStep);
    }
    const ssize_t n = ::read(fd, out.data() + got, out.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw OsError(errno);
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  out.resize(got);
  return out;
}

bool write_new_file(const std::filesystem::path& path, std::string_view bytes, mode_t mode) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!fd) {
    // A name already in use is an answer for the caller, not a failure, and it returns before the
    // cleanup below could remove someone else's file.
    if (errno == EEXIST) return false;
    throw OsError(errno);
  }
  try {
    write_all(fd.get(), bytes);
    if (::close(fd.release()) != 0) throw OsError(errno);
  } catch (...) {
    ::unlink(path.c_str());
    throw;
  }
  return true;
}

TempFileBeside create_temp_file_beside(const std::filesystem::path& target, mode_t mode) {
  std::filesystem::path dir = target.parent_path();
  // A bare file name has no parent part; its temporary file belongs in the current folder. Staying
  // in the target's folder keeps the later rename within one file system.
  if (dir.empty()) dir = ".";
  const std::string name = target.filename().string();
  const std::string stem =
      "." + std::string(cut_to_bytes(name, kTempStemBytes)) + std::string(kTempMark);
  for (int attempt = 0;; ++attempt) {
    std::filesystem::path tmp = dir / (stem + random_suffix());
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) return {UniqueFd(fd), std::move(tmp)};
    // Only a name collision is worth another random suffix, up to 17 tries in all; other errors
    // would just repeat.
    if (errno != EEXIST || attempt >= 16) throw OsError(errno);
  }
}

void write_file_atomic(const std::filesystem::path& path, std::string_view bytes, mode_t mode,
                       Flush flush) {
  AtomicFileWriter file(path, mode);
  file.write(bytes);
  file.commit(flush);
}

AtomicFileWriter::AtomicFileWriter(const std::filesystem::path& path, mode_t mode)
    : path_(path), tmp_(create_temp_file_beside(path, mode)) {}

AtomicFileWriter::~AtomicFileWriter() {
  // After a commit the temporary name has become the target, so there is nothing left to remove. A
  // failed write or commit leaves the flag unset and ends here.
  if (!committed_) ::unlink(tmp_.path.c_str());
}

void AtomicFileWriter::write(std::string_view bytes) {
  write_all(tmp_.fd.get(), bytes);
  size_ += bytes.size();
}

// To be called once, after the last write, since it gives up the descriptor. The order matters:
// flush the bytes, close to catch late write errors, rename, then flush the folder.
void AtomicFileWriter::commit(Flush flush) {
  if (flush == Flush::Yes && ::fsync(tmp_.fd.get()) != 0) throw OsError(errno);
  if (::close(tmp_.fd.release()) != 0) throw OsError(errno);
  if (::rename(tmp_.path.c_str(), path_.c_str()) != 0) throw OsError(errno);
  committed_ = true;
  // The temporary path's parent is "." for a bare target name, where path_ would give an empty
  // folder.
  if (flush == Flush::Yes) sync_directory(tmp_.path.parent_path());
}

bool is_atomic_write_temp_name(std::string_view name) noexcept {
  constexpr std::size_t kDigits = 2 * kTempRandomBytes;
  // The shortest match has 19 bytes: the dot, one byte of the target's name, the mark and 12
  // digits.
  if (name.size() < 1 + 1 + kTempMark.size() + kDigits || name.front() != '.') return false;
  for (char c : name.substr(name.size() - kDigits)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  name.remove_suffix(kDigits);
  if (!name.ends_with(kTempMark)) return false;
  // What remains is the dot, the stem and the mark. For ".a.txt.tmp-0123456789ab" that is 11
  // bytes, so the stem has 11 - 1 - 5 = 5, within the limit of 200.
  return name.size() - 1 - kTempMark.size() <= kTempStemBytes;
}

void rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return;
  const int err = errno;
  if (err != EINVAL && err != ENOSYS) throw OsError(err);
  // The file system lacks the flag: link() refuses an existing target just as atomically.
  struct stat st {};
  if (::lstat(from.c_str(), &st) != 0) throw OsError(errno);
  // Folders cannot be hard-linked, so the first error is reported.
  if (S_ISDIR(st.st_mode)) throw OsError(err);
  if (::link(from.c_str(), to.c_str()) != 0) throw OsError(errno);
  if (::unlink(from.c_str()) != 0) {
    // Saved before the new name is taken back, which may change errno. Removing it leaves the file
    // under its old name only.
    const int unlink_err = errno;
    ::unlink(to.c_str());
    throw OsError(unlink_err);
  }
}

void remove_quietly(const std::filesystem::path& path, Removal what) noexcept {
  std::error_code ec;
  if (what == Removal::Tree) {
    std::filesystem::remove_all(path, ec);
  } else {
    std::filesystem::remove(path, ec);
  }
}

std::filesystem::path temp_directory() {
  const char* dir = ::getenv("TMPDIR");
  // An empty TMPDIR counts as unset.
  if (dir != nullptr && *dir != '\0') return dir;
  return "/tmp";
}

TempDir TempDir::create(std::string_view prefix) { return create_in(temp_directory(), prefix); }

TempDir TempDir::create_in(const std::filesystem::path& parent, std::string_view prefix) {
  // A slash would place the folder somewhere other than directly in parent.
  if (prefix.find('/') != std::string_view::npos) throw OsError(EINVAL);
  std::string templ = (parent / std::string(prefix)).string() + "XXXXXX";
  // mkdtemp writes the chosen name over the six X characters, so it needs a writable,
  // null-terminated copy.
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  if (::mkdtemp(buf.data()) == nullptr) throw OsError(errno);
  return TempDir(std::filesystem::path(buf.data()));
}

// The source is cleared explicitly, as an empty path means "owns nothing"; otherwise both objects
// could remove the same folder.
TempDir::TempDir(TempDir&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }

TempDir& TempDir::operator=(TempDir&& other) noexcept {
  // Self-assignment would otherwise delete the folder still in use.
  if (this != &other) {
    remove_now();
    path_ = std::move(other.path_);
    other.path_.clear();
  }
  return *this;
}

TempDir::~TempDir() { remove_now(); }

void TempDir::remove_now() noexcept {
  if (path_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
  path_.clear();
}

// Compares whole path components, so "/data2/x" is not inside "/data". The folder itself does not
// count as inside.
bool lies_inside(const std::filesystem::path& path, const std::filesystem::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    if (f->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *f) return false;
  }
  return p != path.end();
}

EntryKind entry_kind(const std::filesystem::path& path) noexcept {
  struct stat info {};
  // stat follows links, so a link to a folder is a Folder. A dangling link or a path that may not
  // be looked at is reported as None, like a missing one.
  if (::stat(path.c_str(), &info) != 0) return EntryKind::None;
  return S_ISDIR(info.st_mode) ? EntryKind::Folder : EntryKind::Other;
}

}  // namespace tallow::base
