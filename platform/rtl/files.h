// File names, directories and file-system queries.
//
// Paths are the platform's: the delimiter is '/', an absolute path begins with '/',
// and there are no drives. Name functions work on the text only and never touch the
// file system (ExpandFileName neither: it does not resolve symbolic links). The
// functions that act on the file system report failure by their result (false, -1,
// "") unless stated otherwise; none raises for a missing file.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

namespace btrv::rtl {

inline constexpr char PathDelim = '/';
inline constexpr char DriveDelim = '\0';  // no drives on this platform
inline constexpr char PathSep = ':';      // separates paths in a search list

// --- names -----------------------------------------------------------------------

bool IsPathDelimiter(const std::string& S, int Index);  // Index counts from 1
// Appends '/' unless S ends with one; "" stays "" (the current directory, not the root).
std::string IncludeTrailingPathDelimiter(const std::string& S);
// Drops one trailing '/', except from the root "/" itself, which keeps its meaning.
std::string ExcludeTrailingPathDelimiter(const std::string& S);

// The directory part with its trailing '/' ("" for a bare name).
std::string ExtractFilePath(const std::string& FileName);
// The directory part without the trailing '/', except for the root ("/").
std::string ExtractFileDir(const std::string& FileName);
// The part after the last '/'.
std::string ExtractFileName(const std::string& FileName);
// The extension with its dot (".dat"), from the last dot of the name part; "" when
// the name part has no dot.
std::string ExtractFileExt(const std::string& FileName);
// FileName with its extension replaced by Extension (which includes the dot, or is
// "" to remove the extension).
std::string ChangeFileExt(const std::string& FileName, const std::string& Extension);
// An absolute, normalised path: relative names are taken from the current directory,
// "." and ".." segments and repeated '/' are removed.
std::string ExpandFileName(const std::string& FileName);
// DestName relative to the directory of BaseName (a file name; a directory needs its
// trailing '/'), with ".." segments where needed. Both are expanded first.
std::string ExtractRelativePath(const std::string& BaseName, const std::string& DestName);

// How ExpandFileNameCase found the name.
enum TFilenameCaseMatch { mkNone = 0, mkExactMatch = 1, mkSingleMatch = 2, mkAmbiguous = 3 };
// ExpandFileName, then the name part looked up in its directory without regard to
// letter case: an exact match wins (mkExactMatch); else a single case-insensitive
// match gives that spelling (mkSingleMatch); several give the first in byte order
// (mkAmbiguous); none keeps the name as given (mkNone). Only the name part is matched
// this way, with ASCII letters compared without regard to case. Finds FILE.DDF
// spelled file.ddf on a case-sensitive file system.
std::string ExpandFileNameCase(const std::string& FileName, TFilenameCaseMatch& MatchFound);

// Whether Name matches the mask: '*' any run of characters, '?' one character,
// "[a-c]" sets; IgnoreCase compares ASCII letters without regard to case.
bool MatchesMask(const std::string& Name, const std::string& Mask, bool IgnoreCase = true);

// --- the file system -------------------------------------------------------------

bool FileExists(const std::string& FileName);        // an existing non-directory
bool DirectoryExists(const std::string& Directory);  // an existing directory
bool CreateDir(const std::string& Dir);
bool RemoveDir(const std::string& Dir);
// Creates Dir and any missing parents; true when Dir exists afterwards. Raises
// EInOutError "Unable to create directory" for an empty Dir.
bool ForceDirectories(const std::string& Dir);
bool DeleteFile(const std::string& FileName);
// Fails (false) when NewName exists already: it is never replaced.
bool RenameFile(const std::string& OldName, const std::string& NewName);
// Size in bytes, or -1.
std::int64_t FileSize(const std::string& FileName);

std::string GetCurrentDir();
bool SetCurrentDir(const std::string& Dir);

// The directory for temporary files, with a trailing '/': $TMPDIR when it names an
// existing directory, otherwise "/tmp/".
std::string GetTempPath();
// Creates a new empty file "<Dir>/<Prefix>XXXXXX.tmp" with a unique random part,
// atomically (it never opens an existing file) and readable only by the user, and
// returns its full name. Dir "" means GetTempPath(). Raises EInOutError "Cannot create
// temporary file in \"<Dir>\". <reason>" on failure, also for a Prefix containing '/'
// (which would place the file elsewhere).
std::string GetTempFileName(const std::string& Dir, const std::string& Prefix);

// --- directory listing -----------------------------------------------------------

// File attributes as the framework numbers them. On this platform: faReadOnly when
// the user may not write the file, faHidden for names beginning with '.', faDirectory,
// faSymLink, faArchive for every regular file.
inline constexpr int faReadOnly = 0x01;
inline constexpr int faHidden = 0x02;
inline constexpr int faSysFile = 0x04;
inline constexpr int faVolumeID = 0x08;
inline constexpr int faDirectory = 0x10;
inline constexpr int faArchive = 0x20;
inline constexpr int faSymLink = 0x40;
inline constexpr int faAnyFile = 0x3F;

// One directory entry found by FindFirst/FindNext. Holds the open directory until
// FindClose or its destruction.
struct TSearchRec {
  std::string Name;  // the entry's name, without directory
  std::int64_t Size = 0;
  int Attr = 0;
  std::time_t Time = 0;  // last modification, seconds since 1970 (UTC)

  TSearchRec();
  ~TSearchRec();
  TSearchRec(TSearchRec&&) noexcept;
  TSearchRec& operator=(TSearchRec&&) noexcept;

  struct Search;  // the open listing
  std::unique_ptr<Search> FindHandle;
};

// Lists the directory part of Path (the current directory when it has none) for the
// entries whose names match its name part (a mask, see MatchesMask; letter case is
// ignored when IgnoreCase; "*.*" and an empty mask match every name). Normal files
// are always listed; hidden entries and directories only when Attr includes faHidden
// / faDirectory; "." and ".." never. A symbolic link is listed as its target, with
// faSymLink added.
// Returns 0 with the first entry in F, or an error number (ENOENT when nothing
// matches, the system's errno when the directory cannot be read).
int FindFirst(const std::string& Path, int Attr, TSearchRec& F, bool IgnoreCase = false);
// The next matching entry: 0, or ENOENT at the end.
int FindNext(TSearchRec& F);
void FindClose(TSearchRec& F);

}  // namespace btrv::rtl

namespace btrv {
using namespace rtl;
}
