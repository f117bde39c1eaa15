// The steps behind StampFor, shared between the package's files and its tests. No system types: the
// per-OS files (fs_*) hold the host's path format; confined opens come from the platform.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "internal/filepath/filepath.h"
#include "internal/gitmeta/gitmeta.h"
#include "internal/platform/confined/confined.h"

namespace velmor::gitmeta {

// Largest file a confined read takes in; git's own pointer and reference files are far smaller.
inline constexpr std::size_t kMaxConfinedBytes = 4096;
// Longest reference name accepted, in bytes.
inline constexpr std::size_t kMaxRefNameBytes = 255;
// Deepest symbolic reference followed: depths 0 to 8, so nine reference files at most.
inline constexpr int kMaxRefDepth = 8;
// Directories looked at on the way up: the start and 255 ancestors.
inline constexpr int kMaxDotGitLevels = 256;
// A directory name longer than any the systems allow in one call is not kept in a discovery memo.
inline constexpr std::size_t kMaxMemoPathBytes = 4096;
// A packed-refs line is read with 256 bytes first (a typical record is about 60), then once more with
// room for the longest allowed line (4096 bytes) and its line feed.
inline constexpr std::size_t kShortLineRead = 256;
inline constexpr std::size_t kLongLineRead = 4097;
// The byte range about halves with each probe, so 64 cover any real file; the bound holds whatever the
// file claims to be.
inline constexpr int kMaxProbes = 64;

// ---- Host path rules (gitmeta.cpp, the host's filepath style) and format (fs_posix.cpp,
// fs_windows.cpp).

char HostSeparator();
// The length of path in the units the system counts for its longest name (bytes, or UTF-16 code
// units on Windows), and that longest name: no longer path can exist.
std::size_t PathUnits(std::string_view path);
extern const std::size_t kMaxPathUnits;
std::string CleanPath(std::string_view path);
std::string JoinPath(std::string_view base, std::string_view elem);
// The lexical parent; a root is its own parent.
std::string ParentDir(std::string_view path);
std::string BaseName(std::string_view path);
bool IsAbsPath(std::string_view path);
// The lexical relative path from base to target (case-insensitive on Windows); none between volumes
// or between an absolute and a relative path.
std::optional<std::string> RelPath(std::string_view base, std::string_view target);
// path made absolute against the working directory, and cleaned; none for a Windows server named alone.
std::optional<std::string> AbsPath(std::string_view path);

// ---- Confined reads: the platform's confined opens.

using confined::ConfinedDir;
using confined::ConfinedFile;
using confined::RandomReader;

// ---- Confined, bounded reading (head.cpp). Every confined lookup and open goes through the
// event's Opens.

// The file at path, read through base opened as a ConfinedDir; none when path is not beneath base,
// escapes it, is not a regular file, is larger than 4096 bytes or holds a NUL byte.
std::optional<std::string> ReadConfined(Opens& opens, std::string_view base, std::string_view path);
std::optional<std::string> ReadBounded(const ConfinedDir& dir, std::string_view name);
// Within, after every link in both is resolved; false when either cannot be resolved.
bool RealWithin(Opens& opens, std::string_view base, std::string_view target);
bool AbsentConfined(Opens& opens, std::string_view base, std::string_view name);

// ---- HEAD and references (head.cpp).

struct HeadState {
  std::string branch;
  std::string commit;
  CommitState commit_state = CommitState::kNone;
  BranchState branch_state = BranchState::kNone;

  friend bool operator==(const HeadState&, const HeadState&) = default;
};

// What HEAD names; none when HEAD is unreadable or holds neither a valid reference nor a commit id.
std::optional<HeadState> ResolveHead(Opens& opens, std::string_view git_dir, std::string_view common_dir);
// The commit name leads to through loose files and packed-refs, or empty.
std::string ResolveRef(Opens& opens, std::string_view common_dir, std::string_view name, int depth);
// kUnborn when neither reftable, the loose file nor packed-refs exists; else kUnresolved.
CommitState EmptyCommitState(Opens& opens, std::string_view common_dir, std::string_view name);
bool ValidRefName(std::string_view name);
bool RefNameRunesValid(std::string_view name);
bool ValidSha(std::string_view text);

// ---- packed-refs (packed.cpp).

std::string ResolvePacked(Opens& opens, std::string_view common_dir, std::string_view name);
// The commit of name in a packed-refs file that declares itself sorted; none when absent, unsorted,
// malformed or not found within 64 probes.
std::optional<std::string> SearchPacked(RandomReader& reader, std::uint64_t size, std::string_view name);
bool SortedHeader(std::string_view line);

// A packed-refs file being searched: every line is read into one reused buffer, so a returned line is
// valid only until the next read.
class PackedFile {
 public:
  PackedFile(RandomReader& reader, std::uint64_t size) : reader_(reader), size_(size) {}

  struct Record {
    std::uint64_t pos;      // where the record's line starts
    std::string_view line;  // without its line feed
  };

  // The bytes from pos up to the next line feed; none when no line feed follows within 4096 bytes
  // or on a read error.
  std::optional<std::string_view> Line(std::uint64_t pos);
  // The start of the first line that begins at or after pos (and not before low).
  std::optional<std::uint64_t> LineStartFrom(std::uint64_t pos, std::uint64_t low);
  // The first record at or after pos and before high, stepping over one peeled line; a value
  // without a record when none starts before high.
  std::optional<std::optional<Record>> RecordFrom(std::uint64_t pos, std::uint64_t high);

  struct Probe {
    std::optional<std::string> commit;  // set when the record in the middle is name
    std::uint64_t low;                  // otherwise the range still to search
    std::uint64_t high;
  };
  std::optional<Probe> ProbeAt(std::uint64_t low, std::uint64_t high, std::string_view name);

 private:
  RandomReader& reader_;
  std::uint64_t size_;
  std::array<char, kLongLineRead> buf_;
};

// ---- Discovery (gitmeta.cpp).

// The nearest ".git" entry: root is the worktree root, empty when none was found; dot_git is root
// joined with ".git".
using DotGit = Cache::Found;
// The memo, when given, answers for directories seen before and learns the ones walked through: each
// directory maps to an index in found, whose element 0 stands for "none".
struct DotGitMemo {
  std::vector<DotGit>& found;
  std::unordered_map<std::string, std::size_t>& dirs;
  confined::Prober& probe;
};
DotGit FindDotGit(std::string_view dir, const DotGitMemo* memo = nullptr);
std::string UpperDrive(std::string_view path);
std::string ResolveRelative(std::string_view base, std::string_view path);
// Whether a path that git's files in the worktree at root name may be looked at (os's rules): a
// share only when root lies on that same share, since looking would connect to its server.
bool MayVisit(std::string_view root, std::string_view target, filepath::Os os);
// path from git's files resolved against base; empty when MayVisit refuses it.
std::string ResolvePointer(std::string_view root, std::string_view base, std::string_view path);
// Whether path, links followed (each judged first, as confined::RealPath does), is a directory;
// none when the lookup fails.
std::optional<bool> IsDirectory(Opens& opens, std::string_view path);
// Both exist (links followed as above) and are one file: volume and file index, or device and inode.
bool SameFile(Opens& opens, std::string_view a, std::string_view b);

struct GitDirs {
  std::string git_dir;
  std::string common_dir;
};
std::optional<GitDirs> ResolveGitDirs(Opens& opens, std::string_view root, std::string_view dot_git);
std::optional<GitDirs> ResolveLinkedWorktree(Opens& opens, std::string_view root, std::string_view dot_git_file);
bool BindsToWorktree(Opens& opens, std::string_view git_dir, std::string_view root, std::string_view dot_git_file);
bool SubmoduleBindsToWorktree(Opens& opens, std::string_view git_dir, std::string_view root);
std::string ParseCoreWorktree(std::string_view config);
bool IsWorktreeLayout(Opens& opens, std::string_view git_dir, std::string_view common_dir);

}  // namespace velmor::gitmeta
