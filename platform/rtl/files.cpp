/*
 * Takes path strings apart and rebuilds them, matches names against masks, and wraps the POSIX
 * calls for files and directories. ExpandFileName normalises a path through SplitPath, and
 * ExtractRelativePath, ExpandFileNameCase and ForceDirectories start from its result. A listing
 * runs from FindFirst, which opens the directory and stores a Search in the TSearchRec, through
 * repeated FindNext calls, which filter by mask and then by attributes, to FindClose. The record
 * owns the open directory, so closing, reusing or destroying the record ends the listing.
 */
#include "platform/rtl/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/rtl/exceptions.h"
#include "platform/rtl/text.h"

namespace btrv::rtl {

namespace {
// Empty segments are dropped, so "/a//b/" gives "a" and "b", and "/" gives an empty list. Whether
// the path was absolute is lost; callers put the delimiters back themselves.
std::vector<std::string> SplitPath(const std::string& Path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= Path.size()) {
    std::size_t end = Path.find(PathDelim, start);
    if (end == std::string::npos) end = Path.size();
    if (end > start) parts.push_back(Path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// The position of the extension's dot in FileName, or npos.
std::size_t ExtensionDot(const std::string& FileName) {
  // Searching for the dot and the delimiter together lets the later one decide: in "/x.d/name" the
  // last hit is the '/', so the directory's dot is not taken for an extension.
  std::size_t at = FileName.find_last_of(std::string(".") + PathDelim);
  return at != std::string::npos && FileName[at] == '.' ? at : std::string::npos;
}

char Fold(char c, bool IgnoreCase) {
  return IgnoreCase && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Matches Name[0] against the set starting at Mask[Pos] ('['); advances Pos past ']'.
// A set without ']' matches nothing.
bool MatchSet(char C, const std::string& Mask, std::size_t& Pos, bool IgnoreCase) {
  std::size_t i = Pos + 1;
  bool negate = i < Mask.size() && Mask[i] == '!';
  if (negate) ++i;
  bool found = false;
  char c = Fold(C, IgnoreCase);
  for (; i < Mask.size() && Mask[i] != ']'; ++i) {
    char low = Fold(Mask[i], IgnoreCase), high = low;
    // A '-' makes a range only when an end character follows it before the ']', so in "[a-]" both
    // 'a' and '-' are plain members. The ends are folded like the name's character, which keeps
    // "[a-c]" matching 'B' when case is ignored.
    if (i + 2 < Mask.size() && Mask[i + 1] == '-' && Mask[i + 2] != ']') {
      high = Fold(Mask[i + 2], IgnoreCase);
      i += 2;
    }
    if (c >= low && c <= high) found = true;
  }
  if (i >= Mask.size()) return false;
  Pos = i + 1;
  return found != negate;
}
}  // namespace

// --- names -----------------------------------------------------------------------

bool IsPathDelimiter(const std::string& S, int Index) {
  // The bounds are tested before the index is used, so 0, negative and too large values give
  // false.
  return Index >= 1 && Index <= static_cast<int>(S.size()) &&
         S[static_cast<std::size_t>(Index - 1)] == PathDelim;
}

std::string IncludeTrailingPathDelimiter(const std::string& S) {
  if (S.empty() || S.back() == PathDelim) return S;
  return S + PathDelim;
}

std::string ExcludeTrailingPathDelimiter(const std::string& S) {
  if (S.size() > 1 && S.back() == PathDelim) return S.substr(0, S.size() - 1);
  return S;
}

std::string ExtractFilePath(const std::string& FileName) {
  std::size_t at = FileName.rfind(PathDelim);
  return at == std::string::npos ? std::string() : FileName.substr(0, at + 1);
}

std::string ExtractFileDir(const std::string& FileName) {
  std::size_t at = FileName.rfind(PathDelim);
  if (at == std::string::npos) return std::string();
  return at == 0 ? std::string(1, PathDelim) : FileName.substr(0, at);
}

std::string ExtractFileName(const std::string& FileName) {
  std::size_t at = FileName.rfind(PathDelim);
  return at == std::string::npos ? FileName : FileName.substr(at + 1);
}

std::string ExtractFileExt(const std::string& FileName) {
  std::size_t dot = ExtensionDot(FileName);
  return dot == std::string::npos ? std::string() : FileName.substr(dot);
}

std::string ChangeFileExt(const std::string& FileName, const std::string& Extension) {
  // Without a dot ExtensionDot returns npos, which substr reads as "to the end", so the extension
  // is appended: "a.b/c" with ".dat" becomes "a.b/c.dat".
  return FileName.substr(0, ExtensionDot(FileName)) + Extension;
}

std::string ExpandFileName(const std::string& FileName) {
  if (FileName.empty()) return std::string();
  std::string full = FileName[0] == PathDelim ? FileName : GetCurrentDir() + PathDelim + FileName;
  std::vector<std::string> kept;
  for (std::string& part : SplitPath(full)) {
    if (part == ".") continue;
    if (part == "..") {
      // At the root there is nothing left to remove and ".." is ignored: "/../a" becomes "/a".
      if (!kept.empty()) kept.pop_back();
      continue;
    }
    kept.push_back(std::move(part));
  }
  std::string result;
  for (const std::string& part : kept) result += PathDelim + part;
  if (result.empty()) return std::string(1, PathDelim);
  // SplitPath lost a trailing delimiter; it is restored because ExtractFilePath would otherwise
  // take the last directory for a file name.
  if (FileName.back() == PathDelim) result += PathDelim;
  return result;
}

std::string ExtractRelativePath(const std::string& BaseName, const std::string& DestName) {
  std::vector<std::string> base = SplitPath(ExtractFilePath(ExpandFileName(BaseName)));
  std::string dest_full = ExpandFileName(DestName);
  std::vector<std::string> dest = SplitPath(ExtractFilePath(dest_full));
  std::size_t common = 0;
  while (common < base.size() && common < dest.size() && base[common] == dest[common]) ++common;
  // One ".." climbs out of each base directory below the common part, then the remaining target
  // directories follow. From "/a/b/x" to "/a/c/y" the common part is "a", giving "../c/y".
  std::string result;
  for (std::size_t i = common; i < base.size(); ++i) result += std::string("..") + PathDelim;
  for (std::size_t i = common; i < dest.size(); ++i) result += dest[i] + PathDelim;
  return result + ExtractFileName(dest_full);
}

std::string ExpandFileNameCase(const std::string& FileName, TFilenameCaseMatch& MatchFound) {
  std::string full = ExpandFileName(FileName);
  MatchFound = mkNone;
  struct stat st;
  // lstat does not follow links, so a dangling symbolic link still counts as an exact match.
  if (full.empty() || ::lstat(full.c_str(), &st) == 0) {
    if (!full.empty()) MatchFound = mkExactMatch;
    return full;
  }
  std::string dir = ExtractFilePath(full);
  std::string name = ExtractFileName(full);
  std::vector<std::string> matches;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d))
      if (SameText(e->d_name, name)) matches.emplace_back(e->d_name);
    ::closedir(d);
  }
  if (matches.empty()) return full;
  // readdir promises no order; sorting makes the choice among several spellings repeatable.
  std::sort(matches.begin(), matches.end());
  MatchFound = matches.size() == 1 ? mkSingleMatch : mkAmbiguous;
  return dir + matches.front();
}

bool MatchesMask(const std::string& Name, const std::string& Mask, bool IgnoreCase) {
  // Greedy matching with one backtrack point: the last '*' seen.
  std::size_t n = 0, m = 0;
  std::size_t star = std::string::npos, star_n = 0;
  while (n < Name.size()) {
    if (m < Mask.size() && Mask[m] == '*') {
      // The star first stands for an empty run. star keeps the mask position after it, and star_n
      // the name position where the rest of the mask was last tried.
      star = ++m;
      star_n = n;
      continue;
    }
    if (m < Mask.size()) {
      std::size_t next = m;
      bool ok;
      if (Mask[m] == '[') {
        ok = MatchSet(Name[n], Mask, next, IgnoreCase);
      } else {
        ok = Mask[m] == '?' || Fold(Mask[m], IgnoreCase) == Fold(Name[n], IgnoreCase);
        next = m + 1;
      }
      if (ok) {
        m = next;
        ++n;
        continue;
      }
    }
    // On a mismatch the last star swallows one more character and the rest is tried again. For
    // "abcbc" and "*bc" the first "bc" matches too early, with name left over, so matching
    // restarts at position 2, fails, and succeeds at 3. Earlier stars need no retry, since a later
    // star can absorb whatever they would have.
    if (star == std::string::npos) return false;
    m = star;
    n = ++star_n;
  }
  while (m < Mask.size() && Mask[m] == '*') ++m;
  return m == Mask.size();
}

// --- the file system -------------------------------------------------------------

bool FileExists(const std::string& FileName) {
  struct stat st;
  // stat follows links, so a link to a file counts as existing and a dangling one does not.
  return !FileName.empty() && ::stat(FileName.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(const std::string& Directory) {
  struct stat st;
  return !Directory.empty() && ::stat(Directory.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool CreateDir(const std::string& Dir) {
  // The process umask removes bits from 0777. An existing Dir makes this return false, unlike
  // ForceDirectories.
  return ::mkdir(Dir.c_str(), 0777) == 0;
}

bool RemoveDir(const std::string& Dir) {
  return ::rmdir(Dir.c_str()) == 0;
}

bool ForceDirectories(const std::string& Dir) {
  if (Dir.empty()) throw EInOutError("Unable to create directory");
  // The trailing delimiter must go, or ExtractFileDir would turn "/a/b/" into "/a/b" instead of
  // the parent "/a".
  std::string dir = ExcludeTrailingPathDelimiter(ExpandFileName(Dir));
  if (DirectoryExists(dir)) return true;
  std::string parent = ExtractFileDir(dir);
  // Parents are created first. The recursion stops at an existing directory, or at the root, which
  // is its own parent.
  if (parent != dir && !ForceDirectories(parent)) return false;
  // The second test covers a directory that another process created in the meantime.
  return CreateDir(dir) || DirectoryExists(dir);
}

bool DeleteFile(const std::string& FileName) {
  return ::unlink(FileName.c_str()) == 0;
}

bool RenameFile(const std::string& OldName, const std::string& NewName) {
  if (::renameat2(AT_FDCWD, OldName.c_str(), AT_FDCWD, NewName.c_str(), RENAME_NOREPLACE) == 0)
    return true;
  // Other errors, such as an existing NewName, are final. Only a refusal of the flag or the call
  // itself leads to link, which also fails when NewName exists and so keeps the no-replace rule.
  if (errno != EINVAL && errno != ENOSYS) return false;
  // File systems without no-replace renames: link, then drop the old name.
  if (::link(OldName.c_str(), NewName.c_str()) != 0) return false;
  ::unlink(OldName.c_str());
  return true;
}

std::int64_t FileSize(const std::string& FileName) {
  struct stat st;
  return ::stat(FileName.c_str(), &st) == 0 ? st.st_size : -1;
}

std::string GetCurrentDir() {
  std::vector<char> buffer(256);
  // ERANGE means the buffer is too small, so it doubles from 256 until the path fits; other errors
  // give "".
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return std::string();
    buffer.resize(buffer.size() * 2);
  }
  return buffer.data();
}

bool SetCurrentDir(const std::string& Dir) {
  return ::chdir(Dir.c_str()) == 0;
}

std::string GetTempPath() {
  const char* env = std::getenv("TMPDIR");
  if (env != nullptr && DirectoryExists(env)) return IncludeTrailingPathDelimiter(env);
  return "/tmp/";
}

std::string GetTempFileName(const std::string& Dir, const std::string& Prefix) {
  std::string dir = Dir.empty() ? GetTempPath() : IncludeTrailingPathDelimiter(Dir);
  // fail always throws, so the code after a call to it is not reached.
  auto fail = [&](const std::string& reason) -> std::string {
    throw EInOutError("Cannot create temporary file in \"" + dir + "\". " + reason);
  };
  if (Prefix.find(PathDelim) != std::string::npos) fail("The prefix contains a path delimiter");
  static constexpr char kSuffix[] = ".tmp";
  std::string name = dir + Prefix + "XXXXXX" + kSuffix;
  // mkstemps replaces the six X characters inside name itself and needs the length of what follows
  // them: 4 for ".tmp", without the terminating zero.
  int fd = ::mkstemps(name.data(), static_cast<int>(sizeof(kSuffix) - 1));
  if (fd < 0) fail(std::strerror(errno));
  ::close(fd);
  return name;
}

// --- directory listing -----------------------------------------------------------

struct TSearchRec::Search {
  DIR* dir = nullptr;
  std::string directory;  // with trailing '/', or "" for the current directory
  std::string mask;
  int attr = 0;
  bool ignore_case = false;

  ~Search() {
    if (dir != nullptr) ::closedir(dir);
  }
};

// These are defined here because unique_ptr can destroy a Search only where that type is complete,
// and the header just declares it.
TSearchRec::TSearchRec() = default;
TSearchRec::~TSearchRec() = default;
TSearchRec::TSearchRec(TSearchRec&&) noexcept = default;
TSearchRec& TSearchRec::operator=(TSearchRec&&) noexcept = default;

namespace {
// Attributes of the entry at Path; false when it vanished.
bool EntryAttributes(const std::string& Path, const std::string& Name, TSearchRec& F) {
  struct stat link_st, st;
  if (::lstat(Path.c_str(), &link_st) != 0) return false;
  bool is_link = S_ISLNK(link_st.st_mode);
  // Type, size and time come from a link's target, while is_link still remembers the link for
  // faSymLink.
  if (!is_link || ::stat(Path.c_str(), &st) != 0) st = link_st;  // a dangling link as itself
  int attr = 0;
  if (S_ISDIR(st.st_mode)) attr |= faDirectory;
  if (S_ISREG(st.st_mode)) attr |= faArchive;
  if (is_link) attr |= faSymLink;
  if (Name[0] == '.') attr |= faHidden;
  if (::access(Path.c_str(), W_OK) != 0) attr |= faReadOnly;
  F.Name = Name;
  F.Size = st.st_size;
  F.Attr = attr;
  F.Time = st.st_mtime;
  return true;
}
}  // namespace

int FindFirst(const std::string& Path, int Attr, TSearchRec& F, bool IgnoreCase) {
  // Releasing the old listing first means that a failed open leaves F without a handle, and a
  // following FindNext returns EBADF.
  FindClose(F);
  auto search = std::make_unique<TSearchRec::Search>();
  search->directory = ExtractFilePath(Path);
  search->mask = ExtractFileName(Path);
  if (search->mask.empty() || search->mask == "*.*") search->mask = "*";
  search->attr = Attr;
  search->ignore_case = IgnoreCase;
  search->dir = ::opendir(search->directory.empty() ? "." : search->directory.c_str());
  if (search->dir == nullptr) return errno;
  F.FindHandle = std::move(search);
  return FindNext(F);
}

int FindNext(TSearchRec& F) {
  TSearchRec::Search* search = F.FindHandle.get();
  if (search == nullptr) return EBADF;
  // Attributes the caller did not ask for, limited to those that can hide an entry. With Attr
  // faDirectory (0x10) this is 0x0E, so hidden names are skipped; read-only, archive and link bits
  // never exclude anything.
  const int excluded = ~search->attr & (faHidden | faSysFile | faVolumeID | faDirectory);
  while (dirent* e = ::readdir(search->dir)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    if (!MatchesMask(name, search->mask, search->ignore_case)) continue;
    // F is filled before the attribute test, so after ENOENT it may describe a skipped entry; read
    // it only after a 0.
    if (!EntryAttributes(search->directory + name, name, F)) continue;
    if ((F.Attr & excluded) == 0) return 0;
  }
  return ENOENT;
}

void FindClose(TSearchRec& F) {
  // Destroying the Search closes the directory; with no open listing this does nothing, so
  // repeated calls are harmless.
  F.FindHandle.reset();
}

}  // namespace btrv::rtl
