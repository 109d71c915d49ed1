/*
 * Builds a resource tree out of sight and puts it in place in one transaction, so that an
 * interrupted build leaves nothing visible. `begin` writes a locked journal file, then inserts the
 * top row under a made-up parent id. The caller fills the tree and ends with `place`, which gives
 * the top row its real parent, or `discard`, which deletes the subtree. The lock on the journal
 * marks a living builder; the recovery pass takes each journal it can lock and deletes its tree if
 * that is still staged.
 */
#include "mutations/staged_tree.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "base/ids.h"
#include "base/stderr_line.h"
#include "base/time.h"
#include "db/data_table_write_lock.h"
#include "db/state.h"
#include "json/codec.h"
#include "json/reader.h"
#include "mutations/catalog_error.h"
#include "mutations/create_resource.h"
#include "mutations/removal.h"
#include "mutations/resource_fts.h"
#include "mutations/resource_manifest.h"
#include "mutations/resource_rows.h"
#include "mutations/subtree.h"
#include "sqlite/sqlite.h"

namespace tallow::mutations {

namespace fs = std::filesystem;

namespace {

// What a journal holds.
struct StagingJournal {
  std::string workspace_id;
  std::string top_id;
  // The made-up parent id of the top row. The recovery pass compares it with the row's present
  // parent to tell a staged tree from a placed one.
  std::string staging_parent;
};

}  // namespace
}  // namespace tallow::mutations

namespace tallow::json {
template <>
struct Codec<mutations::StagingJournal> {
  using type = mutations::StagingJournal;
  // Keys are written by hand in byte order; read_journal looks them up by the same names, so both
  // must change together.
  static void encode(const type& v, std::string& out) {
    out += R"({"stagingParent":)";
    json::encode(v.staging_parent, out);
    out += R"(,"topId":)";
    json::encode(v.top_id, out);
    out += R"(,"workspaceId":)";
    json::encode(v.workspace_id, out);
    out += '}';
  }
};
}  // namespace tallow::json

namespace tallow::mutations {

namespace {

// Reads to the end of the file, going on after an interrupted call. A failed read, broken JSON, or
// a key that is missing or not a string gives nullopt, and the caller then leaves the journal
// where it is.
std::optional<StagingJournal> read_journal(int fd) {
  std::string text;
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    text.append(chunk, static_cast<std::size_t>(n));
  }
  try {
    const json::Value v = json::parse(text);
    const json::Value* ws = v.find("workspaceId");
    const json::Value* top = v.find("topId");
    const json::Value* staging = v.find("stagingParent");
    if (ws == nullptr || top == nullptr || staging == nullptr || !ws->is_string() ||
        !top->is_string() || !staging->is_string()) {
      return std::nullopt;
    }
    return StagingJournal{ws->as_string(), top->as_string(), staging->as_string()};
  } catch (const Error&) {
    return std::nullopt;
  }
}

void remove_journal(const fs::path& journal) {
  std::error_code ec;
  // A journal that is already gone is no error here. The directory is synced afterwards so that
  // the removal survives a power failure.
  fs::remove(journal, ec);
  if (ec) throw CatalogError::io(ec.message());
  base::sync_directory(journal.parent_path());
}

// Writes the journal whole and flushed under its final name, locked before it has that name, so
// no pass ever finds it unlocked while its builder lives.
base::UniqueFd write_locked_journal(const fs::path& journal, const StagingJournal& content) {
  base::TempFileBeside tmp = base::create_temp_file_beside(journal, 0600);
  try {
    if (::flock(tmp.fd.get(), LOCK_EX) != 0) throw base::OsError(errno);
    base::write_all(tmp.fd.get(), json::to_text(content));
    // Flushed before the rename, so the final name cannot lead to partly written content after a
    // crash. The lock belongs to the open file, not to its name, and so outlives the rename.
    if (::fsync(tmp.fd.get()) != 0) throw base::OsError(errno);
    base::rename_no_replace(tmp.path, journal);
  } catch (...) {
    base::remove_quietly(tmp.path);
    throw;
  }
  base::sync_directory(journal.parent_path());
  // The descriptor carries the lock: closing it tells the recovery pass that the builder is gone.
  return std::move(tmp.fd);
}

}  // namespace

StagedTree StagedTree::begin(sqlite::Connection& conn, const fs::path& profile_dir,
                             const CreateResourceParams& top) {
  // Prepared with the real parent, before the staging id replaces it below. The rows thus carry
  // the path they are meant to have once placed, and `place` rewrites paths only if that has
  // changed.
  NewResource r = prepare_resource_node(conn, top);
  StagedTree tree;
  tree.workspace_id_ = top.workspace_id;
  tree.parent_id_ = top.parent_id;
  const std::string journal_id = base::new_uuid_v4();
  tree.staging_parent_ = std::string(kStagingParentPrefix) + journal_id;
  const fs::path folder = profile_dir / kStagingJournalsFolder;
  tree.journal_ = folder / (journal_id + ".json");
  try {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) throw base::OsError(ec.value());
    // The journal must exist before the rows do. A crash in between leaves a journal without a
    // tree, which recovery clears; the other order could leave a hidden tree that nothing points
    // to.
    tree.journal_lock_ =
        write_locked_journal(tree.journal_, {top.workspace_id, r.id, tree.staging_parent_});
  } catch (const Error& e) {
    throw CatalogError::io(e.text());
  }
  // A fresh id that belongs to no resource, so a listing of the real parent's children does not
  // find the tree.
  r.params.parent_id = tree.staging_parent_;
  try {
    sqlite::Transaction tx(conn, sqlite::Behavior::Immediate);
    insert_resource_rows(conn, r);
    tx.commit();
  } catch (const sqlite::SqliteError& e) {
    // Nothing was committed, so there is no tree for the journal to describe.
    base::remove_quietly(tree.journal_);
    throw CatalogError::sqlite(e);
  }
  try {
    // Out of sight until it is placed, which writes it again.
    refresh_resource_manifest(conn, profile_dir, r.id);
  } catch (const Error&) {
  }
  tree.top_ = load_resource_node(conn, r.id);
  return tree;
}

queries::ResourceNode StagedTree::place(sqlite::Connection& conn, const fs::path& profile_dir) {
  std::optional<std::string> parent_path;
  // Looked up again because the parent may have been removed, renamed or moved since `begin`.
  if (parent_id_) parent_path = require_parent_folder(conn, workspace_id_, *parent_id_).rel_path;
  require_free_name(conn, workspace_id_, parent_id_, top_.name, top_.id);
  const std::string new_path = child_rel_path(parent_path, top_.name);
  const std::string now = base::now_rfc3339_utc();
  std::vector<std::string> ids{top_.id};
  bool moved = false;
  try {
    sqlite::Transaction tx(conn, sqlite::Behavior::Immediate);
    const std::string staged_path = conn.prepare_cached("SELECT rel_path FROM resources WHERE id = ?1")
                                        .query_row([](sqlite::Statement& s) {
                                          return s.get<std::string>(0);
                                        }, top_.id);
    // The parent moved or was renamed while the tree was built: the tree follows it.
    moved = staged_path != new_path;
    if (moved) {
      const std::vector<std::string> below = descendant_ids(conn, workspace_id_, top_.id);
      ids.insert(ids.end(), below.begin(), below.end());
      // If "A/Set" was staged and the parent is now "B", "A/Set/x.txt" becomes "B/Set/x.txt". The
      // slashes at the ends make the prefix match whole segments only.
      rewrite_descendant_paths(conn, workspace_id_, top_.id, staged_path + "/", new_path + "/",
                               now);
    }
    const std::int64_t changed =
        conn.prepare_cached(
                "UPDATE resources SET parent_id = ?1, rel_path = ?2, updated_at = ?3 WHERE id = ?4 "
                "AND parent_id = ?5")
            .execute(parent_id_, new_path, now, top_.id, staging_parent_);
    // The update demands the staging parent, so it changes one row only while the tree is still
    // staged. Otherwise this throws before the commit, and the path changes above are not kept.
    if (changed != 1) throw CatalogError::parent_not_found(top_.id);
    // After the update, since until then the top row counted under the staging id and the real
    // parent would miss it.
    if (parent_id_) refresh_parent_child_counts(conn, *parent_id_);
    if (moved) rebuild_resource_fts_rows(conn, ids);  // last: see resource_fts.h
    tx.commit();
  } catch (const sqlite::SqliteError& e) {
    throw CatalogError::sqlite(e);
  }
  // Set directly after the commit: whatever fails from here on, `discard` must not delete a tree
  // that is already in place.
  settled_ = true;
  try {
    remove_journal(journal_);
  } catch (const Error& e) {
    // The tree is in place; the recovery pass removes a journal whose tree is no longer staged.
    base::write_stderr_line("未能移除暂存日志 " + journal_.string() + ": " + e.text() + "\n");
  }
  journal_lock_.reset();
  // The top's manifest was last written while it was staged, so it is written in either case; the
  // descendants' only when their paths changed.
  refresh_resource_manifests(conn, profile_dir, moved ? ids : std::vector<std::string>{top_.id},
                             ManifestFailure::Skip);
  if (parent_id_) refresh_parent_manifests(conn, profile_dir, {*parent_id_});
  return load_resource_node(conn, top_.id);
}

void StagedTree::discard(const fs::path& profile_dir, const db::DbState& db) noexcept {
  if (settled_) return;
  try {
    // The gate comes before the database lock. Code that holds both must keep one order, or two
    // threads could wait for each other.
    std::unique_lock gate(db::data_table_write_gate());
    auto conn = db::lock_db(db);
    hard_delete_resource_subtree(*conn, profile_dir, workspace_id_, {top_.id});
    settled_ = true;
    remove_journal(journal_);
  } catch (const std::exception& e) {
    base::write_stderr_line("未能移除暂存的资源树 " + top_.id + ": " + e.what() + "\n");
  }
  // Released on failure too: the journal is then still there, and the next recovery pass can lock
  // it and finish the deletion.
  journal_lock_.reset();
}

bool has_staging_journals(const fs::path& profile_dir) noexcept {
  std::error_code ec;
  // The order of the operands matters: is_empty sets `ec`, which is tested after it. A missing
  // folder sets an error and so counts as no journals.
  return !fs::is_empty(profile_dir / kStagingJournalsFolder, ec) && !ec;
}

std::size_t remove_abandoned_staged_trees(sqlite::Connection& conn,
                                          const fs::path& profile_dir) noexcept {
  const fs::path folder = profile_dir / kStagingJournalsFolder;
  std::size_t removed = 0;
  std::vector<fs::path> entries;
  std::error_code ec;
  // Names are collected first because the loop below removes files from this folder, and whether a
  // running iterator notices that is unspecified.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    entries.push_back(it->path());
  }
  for (const fs::path& path : entries) {
    base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    // Locked: its builder is alive (this process's or another's).
    if (!fd || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
    const std::string name = path.filename().string();
    if (base::is_atomic_write_temp_name(name)) {
      // A journal whose builder died before it had its name: nothing was committed for it.
      base::remove_quietly(path);
      continue;
    }
    const std::optional<StagingJournal> journal = read_journal(fd.get());
    if (!journal) continue;
    try {
      const auto parent =
          conn.prepare_cached("SELECT parent_id FROM resources WHERE id = ?1 AND workspace_id = ?2")
              .query_optional(
                  [](sqlite::Statement& s) { return s.get<std::optional<std::string>>(0); },
                  journal->top_id, journal->workspace_id);
      // The outer optional is empty when there is no such row, the inner one when the parent is
      // NULL. Only a row still under its staging id is deleted; in the other cases the tree was
      // placed, removed or never committed, and just the journal goes.
      if (parent && *parent == journal->staging_parent) {
        hard_delete_resource_subtree(conn, profile_dir, journal->workspace_id, {journal->top_id});
        ++removed;
      }
      // Only after the deletion succeeded: an error above skips this, and the journal stays for a
      // later pass.
      remove_journal(path);
    } catch (const Error& e) {
      base::write_stderr_line("[recovery] staged tree of " + path.string() +
                              " not removed: " + e.text() + "\n");
    }
  }
  return removed;
}

}  // namespace tallow::mutations
