#include <windows.h>
#include <winioctl.h>
#include <winternl.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "internal/platform/confined/beneath.h"
#include "internal/platform/confined/confined.h"
#include "internal/platform/win32/win32.h"
#include "internal/winpath/winpath.h"

namespace velmor::confined {
namespace {

// The path of what handle refers to, every link and junction resolved, in DOS form without the
// "\\?\" prefix; none when the system cannot say.
std::optional<std::string> FinalPathOf(HANDLE handle) {
  std::vector<wchar_t> buf(MAX_PATH + 1);
  for (int attempt = 0; attempt < 2; ++attempt) {
    const DWORD n = GetFinalPathNameByHandleW(handle, buf.data(), static_cast<DWORD>(buf.size()),
                                              FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return std::nullopt;
    if (n < buf.size())
      return winpath::Clean(winpath::TrimExtendedPrefix(win32::Narrow(std::wstring_view(buf.data(), n))));
    buf.resize(n + 1);  // n is the size needed, terminator included
  }
  return std::nullopt;
}

// From ntstatus.h, which clashes with windows.h.
constexpr NTSTATUS kStatusObjectNameInvalid = static_cast<NTSTATUS>(0xC0000033L);
constexpr NTSTATUS kStatusObjectNameNotFound = static_cast<NTSTATUS>(0xC0000034L);
constexpr NTSTATUS kStatusObjectPathNotFound = static_cast<NTSTATUS>(0xC000003AL);
constexpr NTSTATUS kStatusNotADirectory = static_cast<NTSTATUS>(0xC0000103L);
constexpr NTSTATUS kStatusStoppedOnSymlink = static_cast<NTSTATUS>(0x8000002DL);

bool MissingStatus(NTSTATUS s) {
  return s == kStatusObjectNameNotFound || s == kStatusObjectPathNotFound || s == kStatusNotADirectory;
}

HANDLE HandleOf(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

bool MissingError(DWORD err) { return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND; }

// Opens name relative to dir. Names are refused before the call when they could leave the directory
// lexically (absolute, with a volume, or with a ".." element); links inside are the caller's check.
NTSTATUS NtOpenBeneath(HANDLE dir, std::string_view name, ACCESS_MASK access, ULONG options, win32::Handle& out) {
  if (name.empty() || winpath::IsSeparator(name.front()) || name.find(':') != std::string_view::npos ||
      winpath::NamesDevice(name)) {
    return kStatusObjectNameInvalid;
  }
  std::string native(name);
  std::replace(native.begin(), native.end(), '/', '\\');
  for (std::size_t i = 0; i < native.size();) {
    std::size_t end = native.find('\\', i);
    if (end == std::string::npos) end = native.size();
    if (std::string_view(native).substr(i, end - i) == "..") return kStatusObjectNameInvalid;
    i = end + 1;
  }
  auto wide = win32::Widen(native);
  if (!wide || wide->size() * sizeof(wchar_t) > std::numeric_limits<USHORT>::max()) return kStatusObjectNameInvalid;
  UNICODE_STRING uname;
  uname.Length = static_cast<USHORT>(wide->size() * sizeof(wchar_t));
  uname.MaximumLength = uname.Length;
  uname.Buffer = wide->data();
  OBJECT_ATTRIBUTES attrs{};
  attrs.Length = sizeof attrs;
  attrs.RootDirectory = dir;
  attrs.ObjectName = &uname;
  // Win32 opens are case-insensitive; NtCreateFile is only when asked.
  attrs.Attributes = OBJ_CASE_INSENSITIVE;
  IO_STATUS_BLOCK io{};
  HANDLE h = INVALID_HANDLE_VALUE;
  const NTSTATUS status =
      NtCreateFile(&h, access, &attrs, &io, nullptr, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                   FILE_OPEN, options, nullptr, 0);
  if (status >= 0) out.reset(h);
  return status;
}

std::optional<FILE_ATTRIBUTE_TAG_INFO> TagInfoOf(HANDLE h) {
  FILE_ATTRIBUTE_TAG_INFO info{};
  if (!GetFileInformationByHandleEx(h, FileAttributeTagInfo, &info, sizeof info)) return std::nullopt;
  return info;
}

// Opens one element beneath at as a directory, itself not followed, and checks that it is no
// reparse point: judged a plain directory a moment ago, a link put in its place since is not gone
// through.
NTSTATUS OpenPlainDir(HANDLE at, std::string_view elem, win32::Handle& out) {
  const NTSTATUS status =
      NtOpenBeneath(at, elem, FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                    FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_REPARSE_POINT, out);
  if (status < 0) return status;
  const std::optional<FILE_ATTRIBUTE_TAG_INFO> info = TagInfoOf(out.get());
  if (!info || (info->FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    out.reset();
    return kStatusStoppedOnSymlink;
  }
  return status;
}

// Opens paths beneath a directory one element at a time, each as itself, so the system follows no
// link or junction on the way: every element before the last must be a plain directory. The
// directories of the last path opened are kept, so a walk that goes deeper opens each element once.
class ElementWalk {
 public:
  explicit ElementWalk(HANDLE root) : root_(root) {}

  // Opens rel (elements separated by "\", no "..") with access and options for its last element.
  NTSTATUS Open(std::string_view rel, ACCESS_MASK access, ULONG options, win32::Handle& out) {
    while (!dirs_.empty() && !IsParent(dirs_.back().first, rel)) dirs_.pop_back();
    std::size_t done = dirs_.empty() ? 0 : dirs_.back().first.size() + 1;
    for (;;) {
      const std::size_t sep = rel.find('\\', done);
      const HANDLE at = dirs_.empty() ? root_ : dirs_.back().second.get();
      if (sep == std::string_view::npos) {
        return NtOpenBeneath(at, rel.substr(done), access, options | FILE_OPEN_REPARSE_POINT, out);
      }
      win32::Handle next;
      const NTSTATUS status = OpenPlainDir(at, rel.substr(done, sep - done), next);
      if (status < 0) return status;
      dirs_.emplace_back(std::string(rel.substr(0, sep)), std::move(next));
      done = sep + 1;
    }
  }

  // The directory rel when it is kept from an earlier look or open, else null.
  HANDLE Kept(std::string_view rel) const {
    for (const auto& [name, handle] : dirs_) {
      if (name == rel) return handle.get();
    }
    return nullptr;
  }

  // What rel is, looked at without following it.
  Entry Look(std::string_view rel) {
    // A directory kept from an earlier look was judged plain when it was opened, and its handle
    // stays that directory.
    if (Kept(rel) != nullptr) return {.kind = Entry::Kind::kDirectory};
    win32::Handle h;
    const NTSTATUS status =
        Open(rel, FILE_READ_ATTRIBUTES | SYNCHRONIZE, FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_NO_RECALL, h);
    if (MissingStatus(status)) return {.kind = Entry::Kind::kMissing};
    if (status < 0) return {.kind = Entry::Kind::kFailed};
    const std::optional<FILE_ATTRIBUTE_TAG_INFO> info = TagInfoOf(h.get());
    if (!info) return {.kind = Entry::Kind::kFailed};
    const Entry::Kind kind = KindOf(info->FileAttributes, info->ReparseTag);
    if (kind == Entry::Kind::kSymlink || kind == Entry::Kind::kJunction) {
      std::vector<char> data(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
      DWORD got = 0;
      if (!DeviceIoControl(h.get(), FSCTL_GET_REPARSE_POINT, nullptr, 0, data.data(), static_cast<DWORD>(data.size()),
                           &got, nullptr)) {
        return {.kind = Entry::Kind::kFailed};
      }
      return EntryFromReparseData(std::string_view(data.data(), got));
    }
    if (kind != Entry::Kind::kDirectory) return {.kind = kind};
    // A plain directory, judged: the walk goes on from this handle rather than opening it again.
    dirs_.emplace_back(std::string(rel), std::move(h));
    return {.kind = Entry::Kind::kDirectory};
  }

 private:
  static bool IsParent(std::string_view dir, std::string_view rel) {
    return rel.size() > dir.size() && rel.starts_with(dir) && rel[dir.size()] == '\\';
  }

  HANDLE root_;
  std::vector<std::pair<std::string, win32::Handle>> dirs_;  // the directories of rel, outermost first
};

Resolution ResolveWithWalk(ElementWalk& walk, std::string_view anchor, std::string_view name, bool follow_final) {
  return ResolveBeneath(
      anchor, name, follow_final, [&walk](std::string_view rel) { return walk.Look(rel); }, SameName);
}

// path made absolute against the working directory by name alone: GetFullPathNameW opens nothing.
std::string FullPathOf(std::string_view path) {
  const auto wide = win32::Widen(path);
  if (!wide || wide->empty()) return {};
  return winpath::Clean(winpath::TrimExtendedPrefix(
      win32::TextOf([&](wchar_t* buf, DWORD size) { return GetFullPathNameW(wide->c_str(), size, buf, nullptr); })));
}

// path made absolute, with the volume it lies on: a drive, or the whole share that event_dir (made
// absolute) lies on. None for anything else (another share, a server without a share, a device or
// volume path), decided before anything is opened.
struct VolumePath {
  std::string full;
  std::size_t volume = 0;  // the length of its volume name
};
std::optional<VolumePath> OnVolume(std::string_view path, std::string_view event_dir) {
  VolumePath out{.full = FullPathOf(path)};
  if (!winpath::IsAbs(out.full) || !winpath::MayOpenVolume(out.full, event_dir) ||
      (!winpath::OnShare(out.full) && winpath::VolumeName(out.full).size() != 2)) {
    return std::nullopt;
  }
  out.volume = winpath::VolumeName(out.full).size();
  return out;
}

}  // namespace

// The roots walked from, each with the directories judged beneath it.
struct Prober::Walks {
  struct Root {
    std::string path;  // "C:\" or "\\server\share\"
    win32::Handle handle;
    ElementWalk walk;
  };
  // Few: one drive, maybe a second that a link led to.
  static constexpr std::size_t kMaxRoots = 4;
  std::vector<std::unique_ptr<Root>> roots;
  std::string event_dir;  // absolute: the one share a root may be on

  // The root named root_path, opened for listing, traversing and its attributes; none with the
  // error when it cannot be opened.
  Root* RootOf(const std::string& root_path, DWORD& error) {
    for (const std::unique_ptr<Root>& r : roots) {
      if (r->path == root_path) return r.get();
    }
    const auto wide = win32::Widen(root_path);
    if (!wide) return nullptr;
    win32::Handle h(CreateFileW(wide->c_str(), FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!h.Valid()) {
      error = GetLastError();
      return nullptr;
    }
    if (roots.size() == kMaxRoots) roots.erase(roots.begin());
    const HANDLE raw = h.get();
    roots.push_back(std::make_unique<Root>(Root{root_path, std::move(h), ElementWalk(raw)}));
    return roots.back().get();
  }
};

namespace {

struct Walked {
  Resolution where;
  Prober::Walks::Root* root = nullptr;  // the root the walk ended from, with rel beneath it
};

// Where path leads, found by the judged walk from the root of its drive or share, taken up again
// at another drive's root where a link on a drive leads there, so the system itself follows
// nothing. A link on a share is followed only within that share: where a link to a drive leads
// depends on the client's remote-to-local policy. None for a path on no drive, or on a share other
// than the event's.
std::optional<Walked> WalkFromRoot(Prober::Walks& walks, std::string_view path, bool follow_final) {
  std::optional<VolumePath> at = OnVolume(path, walks.event_dir);
  if (!at) return std::nullopt;
  const bool share = at->volume > 2;
  for (int restarts = 0; restarts <= kMaxLinksFollowed; ++restarts) {
    const std::string root_path = winpath::UpperDrive(at->full.substr(0, at->volume) + winpath::kSeparator);
    DWORD error = 0;
    Prober::Walks::Root* const root = walks.RootOf(root_path, error);
    if (root == nullptr) {
      return Walked{.where = {.verdict = MissingError(error) ? Verdict::kMissing : Verdict::kFailed}};
    }
    const std::string_view rest = std::string_view(at->full).substr(at->volume);
    const std::string name = rest.size() <= 1 ? std::string(".") : std::string(rest.substr(1));
    Walked walked{.where = ResolveWithWalk(root->walk, root_path, name, follow_final), .root = root};
    if (walked.where.verdict != Verdict::kOutside || walked.where.rel.empty()) return walked;
    if (share) return Walked{.where = {.verdict = Verdict::kOutside}};
    at = OnVolume(walked.where.rel, walks.event_dir);
    if (!at || at->volume > 2) return Walked{.where = {.verdict = Verdict::kFailed}};
  }
  return Walked{.where = {.verdict = Verdict::kLoop}};
}

// path opened with every link judged before it is followed (WalkFromRoot), the result opened
// element by element as itself with access and options. With borrow, for a look at attributes or
// at the final path, a directory the walk holds (the root of the drive or share, or one walked
// through) answers by its own handle instead of being opened again: judged plain when it was opened,
// it is that directory still. Otherwise the handle is owned; the root is then a duplicate, with the
// access it was opened with (listing, traversing, its attributes).
struct Opened {
  win32::Handle owned;
  HANDLE handle = nullptr;  // owned's, or one the walk holds
  bool missing = false;
  std::optional<std::string> nearest;  // with missing: the path of the nearest ancestor that exists
};
Opened OpenJudged(Prober::Walks& walks, std::string_view path, ACCESS_MASK access, ULONG options, bool borrow) {
  if (winpath::NamesDevice(path)) return {};
  const std::optional<Walked> walked = WalkFromRoot(walks, path, true);
  if (!walked) return {};
  if (walked->where.verdict != Verdict::kInside) {
    Opened out{.missing = walked->where.verdict == Verdict::kMissing};
    if (walked->where.nearest && walked->root != nullptr) {
      out.nearest = winpath::Clean(winpath::Join(walked->root->path, *walked->where.nearest));
    }
    return out;
  }
  const std::string& rel = walked->where.rel;
  Prober::Walks::Root& root = *walked->root;
  const HANDLE held = rel == "." ? root.handle.get() : root.walk.Kept(rel);
  Opened out;
  if (borrow && held != nullptr) {
    out.handle = held;
    return out;
  }
  if (rel == ".") {
    HANDLE dup = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), held, GetCurrentProcess(), &dup, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
      return out;
    }
    out.owned.reset(dup);
  } else {
    out.missing = MissingStatus(root.walk.Open(rel, access, options, out.owned));
  }
  if (out.owned.Valid()) out.handle = out.owned.get();
  return out;
}

// What path leads to, for a look at its attributes or final path.
Opened LookJudged(Prober::Walks& walks, std::string_view path) {
  return OpenJudged(walks, path, FILE_READ_ATTRIBUTES | SYNCHRONIZE, FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_NO_RECALL,
                    true);
}

}  // namespace

bool SameName(std::string_view a, std::string_view b) {
  if (a == b) return true;
  const auto wa = win32::Widen(a);
  const auto wb = win32::Widen(b);
  if (!wa || !wb || std::max(wa->size(), wb->size()) > std::numeric_limits<int>::max()) return false;
  return CompareStringOrdinal(wa->data(), static_cast<int>(wa->size()), wb->data(), static_cast<int>(wb->size()),
                              TRUE) == CSTR_EQUAL;
}

Prober::Prober() : walks_(std::make_unique<Walks>()) {}
Prober::Prober(std::string_view event_dir) : Prober() { walks_->event_dir = FullPathOf(event_dir); }
Prober::~Prober() = default;
Prober::Prober(Prober&&) noexcept = default;
Prober& Prober::operator=(Prober&&) noexcept = default;

Lookup Prober::NoFollow(std::string_view path) {
  // Even a query for attributes opens a device, a pipe or a console.
  if (winpath::NamesDevice(path)) return Lookup::kFailed;
  const std::optional<Walked> walked = WalkFromRoot(*walks_, path, false);
  if (!walked) return Lookup::kFailed;
  if (walked->where.verdict == Verdict::kInside) return Lookup::kExists;
  return walked->where.verdict == Verdict::kMissing ? Lookup::kAbsent : Lookup::kFailed;
}

RealPathResult Prober::RealPath(std::string_view path) {
  const Opened opened = LookJudged(*walks_, path);
  if (opened.handle == nullptr) {
    RealPathResult out{.missing = opened.missing};
    // The ancestor's own handle tells where it really is: Wine follows a Linux symbolic link that the
    // walk took for a directory. The walk holds the ancestor, so nothing is opened again.
    if (opened.nearest) out.nearest = RealPath(*opened.nearest).path;
    return out;
  }
  return {.path = FinalPathOf(opened.handle)};
}

std::optional<Identity> Prober::IdentityOf(std::string_view path) {
  const Opened opened = LookJudged(*walks_, path);
  BY_HANDLE_FILE_INFORMATION info;
  if (opened.handle == nullptr || !GetFileInformationByHandle(opened.handle, &info)) return std::nullopt;
  return Identity{.volume = info.dwVolumeSerialNumber,
                  .index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow,
                  .directory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0};
}

std::optional<ConfinedDir> Prober::OpenDir(std::string_view base) {
  // The base itself may be named by a repository's files (a gitdir, a commondir): it is reached
  // by the judged walk like any name beneath it.
  Opened dir = OpenJudged(*walks_, base, FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                          FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT, false);
  if (!dir.owned.Valid()) return std::nullopt;
  // What the handle really is, so that every file opened through it can be checked against it.
  std::optional<std::string> real = FinalPathOf(dir.owned.get());
  if (!real) return std::nullopt;
  return ConfinedDir(reinterpret_cast<std::intptr_t>(dir.owned.release()), std::move(*real));
}

void NativeHandleTraits::Close(Type h) { CloseHandle(HandleOf(h)); }

bool ConfinedDir::Absent(std::string_view name) const {
  ElementWalk walk(HandleOf(handle_.get()));
  return ResolveWithWalk(walk, base_, name, false).verdict == Verdict::kMissing;
}

std::optional<ConfinedFile> ConfinedFile::Open(const ConfinedDir& dir, std::string_view name) {
  // Every link and junction on the way is judged before it is followed, and then only the link-free
  // path it led to is opened, element by element, so the system itself follows nothing; a placeholder
  // is opened without fetching its contents.
  ElementWalk walk(HandleOf(dir.handle_.get()));
  const Resolution where = ResolveWithWalk(walk, dir.base_, name, true);
  if (where.verdict != Verdict::kInside || where.kind != Entry::Kind::kFile) return std::nullopt;
  win32::Handle h;
  if (walk.Open(where.rel, FILE_GENERIC_READ,
                FILE_NON_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_NO_RECALL, h) < 0) {
    return std::nullopt;
  }
  if (GetFileType(h.get()) != FILE_TYPE_DISK) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info;
  const std::optional<FILE_ATTRIBUTE_TAG_INFO> tag = TagInfoOf(h.get());
  if (!tag || !ReadsAsFile(tag->FileAttributes, tag->ReparseTag) || !GetFileInformationByHandle(h.get(), &info)) {
    return std::nullopt;
  }
  // Wine follows a Linux symbolic link even when asked not to; what the handle really is decides.
  const std::optional<std::string> real = FinalPathOf(h.get());
  if (!real || !Within(dir.base_, *real)) return std::nullopt;
  const std::uint64_t size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  return ConfinedFile(reinterpret_cast<std::intptr_t>(h.release()), size, info.nNumberOfLinks);
}

std::optional<std::size_t> ConfinedFile::ReadAt(std::uint64_t offset, char* buf, std::size_t n) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD got = 0;
  const DWORD want = static_cast<DWORD>(std::min<std::size_t>(n, std::numeric_limits<DWORD>::max()));
  if (!ReadFile(HandleOf(handle_.get()), buf, want, &got, &at)) {
    if (GetLastError() == ERROR_HANDLE_EOF) return 0;
    return std::nullopt;
  }
  return got;
}

}  // namespace velmor::confined
