// The git facts of one repository worktree: what git metadata reads and a spool entry records. Declared
// once, below both, so a new fact is added in one place; the spool format alone decides its text.
#pragma once

#include <cstdint>
#include <string>

namespace velmor::gitstamp {

// Why HEAD leads to no commit.
enum class CommitState : std::uint8_t {
  kNone,        // the commit is known, or there is nothing to say
  kUnborn,      // the branch has no commit yet: no loose file, no packed-refs, no reftable
  kUnresolved,  // any other failure to resolve the branch
};

enum class BranchState : std::uint8_t {
  kNone,
  kUnknown,  // HEAD is the placeholder of a repository that keeps its references in reftable
};

// Text members are empty when unknown.
struct GitStamp {
  std::string branch;         // after "refs/heads/", else the full ref; empty when detached
  std::string commit_sha;     // 40 or 64 lowercase hex digits, or empty
  std::string worktree_root;  // absolute, drive letter upper-cased
  std::string git_dir;        // the worktree's own git directory
  std::string common_dir;     // the repository's shared one; git_dir for a main worktree
  CommitState commit_state = CommitState::kNone;
  BranchState branch_state = BranchState::kNone;

  friend bool operator==(const GitStamp&, const GitStamp&) = default;
};

}  // namespace velmor::gitstamp
