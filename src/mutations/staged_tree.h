#pragma once
// A tree of new resources built out of sight and put in place in one transaction, so that a
// process killed while it builds leaves nothing half-made where the user looks, and the recovery
// pass removes what it left.
//
// The tree's top folder is committed with a parent that is no resource (kStagingParentPrefix and
// the journal's id), so no listing of a root, a folder or the recycle bin reaches it, and with the
// path it will have in its place; the builder then makes its contents below it with the usual
// operations. The journal, a file in the profile's kStagingJournalsFolder written and flushed
// before the top folder's row, names that folder; the builder holds a lock on it for as long as
// the tree is staged. Placing the tree gives the top folder its parent in one transaction (the
// tree's paths rewritten when the parent moved meanwhile), then removes the journal.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/fs.h"
#include "mutations/resource_params.h"
#include "queries/resource_records.h"

namespace tallow::sqlite {
class Connection;
}
namespace tallow::db {
class DbState;
}

namespace tallow::mutations {

inline constexpr std::string_view kStagingJournalsFolder = "staging-journals";
inline constexpr std::string_view kStagingParentPrefix = "staging:";

class StagedTree {
 public:
  // Checks the top folder's request as a creation does (CreateResourceParams with type "folder";
  // its name must be free among the parent's live children), writes the journal and takes its
  // lock, then commits the top folder's row and writes its manifest. Runs its own transaction, so
  // the caller (holding DbState) must not have one open. Throws CatalogError: the creation's
  // checks, Sqlite, Io (the journal could not be written; nothing is committed then).
  static StagedTree begin(sqlite::Connection& conn, const std::filesystem::path& profile_dir,
                          const CreateResourceParams& top);

  StagedTree(StagedTree&&) noexcept = default;
  StagedTree& operator=(StagedTree&&) noexcept = default;
  StagedTree(const StagedTree&) = delete;
  StagedTree& operator=(const StagedTree&) = delete;
  // Lets go of the journal's lock; a journal left behind (a tree neither placed nor discarded)
  // is the recovery pass's to settle.
  ~StagedTree() = default;

  // The top folder as staged; its parent_id is the staging parent.
  const queries::ResourceNode& top() const noexcept { return top_; }

  // Puts the tree in its place, in one transaction: the parent must still be a folder of the root
  // (or none for the root's top) and the name free among its live children. Then removes the
  // journal and rewrites the manifests, and answers the top folder as placed. Throws CatalogError
  // (ParentNotFound, ParentNotFolder, Validation for a name taken meanwhile, Sqlite); the tree
  // then stays staged, for discard(). After the commit a failed manifest is passed over (the
  // recovery pass rewrites it).
  queries::ResourceNode place(sqlite::Connection& conn, const std::filesystem::path& profile_dir);

  // Removes the staged tree for good through the one permanent deletion path (taking the data
  // table write gate exclusively, then DbState, so the caller holds neither), then the journal.
  // When the removal fails, the journal stays for the recovery pass and the failure is written to
  // the standard error stream. Never throws.
  void discard(const std::filesystem::path& profile_dir, const db::DbState& db) noexcept;

 private:
  StagedTree() = default;

  std::string workspace_id_;
  std::optional<std::string> parent_id_;  // where the tree goes
  std::string staging_parent_;
  queries::ResourceNode top_;
  std::filesystem::path journal_;
  base::UniqueFd journal_lock_;
  bool settled_ = false;
};

// The recovery pass's step: every journal whose builder is gone (its lock can be taken) has its
// tree removed for good, when the tree is still staged, and then the journal itself. The caller
// holds the data table write gate exclusively and DbState. Answers the trees removed; a journal
// that cannot be read or a tree that cannot be removed is passed over (the next pass tries
// again). Never throws.
std::size_t remove_abandoned_staged_trees(sqlite::Connection& conn,
                                          const std::filesystem::path& profile_dir) noexcept;

// Whether the profile has any journal at all, so the pass takes its locks only when it does.
bool has_staging_journals(const std::filesystem::path& profile_dir) noexcept;

}  // namespace tallow::mutations
