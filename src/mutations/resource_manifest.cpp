/*
 * Turns resource rows into JSON manifest files. A row is read into a StoredManifest, its path is
 * resolved under the profile folder, and the manifest joins a ManifestBatch that puts files in
 * place at commit. The single, batched and quiet entry points all go through that batch; they
 * differ in how they treat a failure and in whether a free name is written directly. Except in
 * write_resource_manifest, which is handed its manifest, the content is whatever the SELECT sees
 * on the given connection, so a writer must change the row before it calls.
 */
#include "mutations/resource_manifest.h"

#include <system_error>

#include "base/fs.h"
#include "base/parallel.h"
#include "base/replace_batch.h"
#include "data_root/workspace_layout.h"
#include "json/codec.h"
#include "json/value.h"
#include "json/writer.h"
#include "mutations/catalog_error.h"
#include "mutations/resource_rows.h"
#include "sqlite/sqlite.h"

namespace tallow::mutations {

namespace {

// An empty string stays an empty string in the manifest; only an absent value becomes null.
json::Value text_or_null(const std::optional<std::string>& v) {
  return v ? json::Value(*v) : json::Value();
}

json::Value state_object(const char* state) {
  json::Object o;
  o.set("state", state);
  return o;
}

}  // namespace

std::string resource_manifest_path(std::string_view resource_id) {
  std::string out(kResourceManifestFolder);
  out.push_back('/');
  out.append(resource_id);
  out.append(".json");
  return out;
}

std::string resource_manifest_text(const ResourceManifest& m) {
  json::Array tags;
  tags.reserve(m.tags.size());
  for (const std::string& t : m.tags) tags.emplace_back(t);

  // The keys are set in the byte order the header promises, so a new key belongs at its sorted
  // place, not at the end.
  json::Object o;
  o.set("ai", state_object("none"));
  o.set("archival_json", text_or_null(m.archival_json));
  o.set("classification", text_or_null(m.classification));
  o.set("description", text_or_null(m.description));
  o.set("doc_date", text_or_null(m.doc_date));
  o.set("doc_language", text_or_null(m.doc_language));
  o.set("doc_type", text_or_null(m.doc_type));
  o.set("id", m.id);
  o.set("kind", m.kind);
  o.set("lifecycle", text_or_null(m.lifecycle));
  o.set("metadata_json", text_or_null(m.metadata_json));
  o.set("mime_type", text_or_null(m.mime_type));
  o.set("name", m.name);
  o.set("parent_id", text_or_null(m.parent_id));
  o.set("rel_path", m.rel_path);
  o.set("resource_kind", m.resource_kind);
  o.set("security", state_object("plain"));
  o.set("sensitivity", text_or_null(m.sensitivity));
  o.set("size", m.size ? json::Value(*m.size) : json::Value());
  o.set("storage_path", text_or_null(m.storage_path));
  o.set("summary_version", m.summary_version ? json::Value(*m.summary_version) : json::Value());
  o.set("tags", std::move(tags));
  o.set("updated_at", m.updated_at);
  o.set("workspace_id", m.workspace_id);
  return json::write_pretty(json::Value(std::move(o)));
}

namespace {

// Where a batch puts a manifest whose name no file holds yet.
enum class FreshManifest { BesideThenRenamed, InPlace };

// Manifests on their way to disk: encoded and written beside their files, then flushed and renamed
// together (or, for resources just created, written at their names when those are free).
class ManifestBatch {
 public:
  explicit ManifestBatch(FreshManifest fresh = FreshManifest::BesideThenRenamed) : fresh_(fresh) {}

  // Throws CatalogError (Json, Io).
  void add(const std::filesystem::path& path, const ResourceManifest& m) {
    // Only the last folder made is remembered, which saves the call for a run of manifests in one
    // workspace. A batch that alternates between two workspaces asks again each time, and that
    // does no harm because an existing folder is not an error.
    if (path.parent_path() != made_folder_) {
      std::error_code ec;
      std::filesystem::create_directories(path.parent_path(), ec);
      if (ec) throw CatalogError::io_failure(ec.value());
      // Set only after success, so a folder that could not be made is tried again for the next
      // manifest.
      made_folder_ = path.parent_path();
    }
    if (fresh_ == FreshManifest::InPlace) {
      // The manifest is copied because add_refreshed passes one that lives only until it returns,
      // while the batch needs it until commit. An encoding failure then shows up in commit, not
      // here.
      in_place_.push_back({path, m, {}});  // encoded with the writes
      return;
    }
    // Encoding comes before the batch is touched, so a manifest that cannot be encoded adds
    // nothing to files_.
    const std::string text = encode(m);
    try {
      files_.add(path, text);
    } catch (const base::OsError& e) {
      throw CatalogError::io_failure(e.code());
    }
  }

  // Throws CatalogError (as refresh_resource_manifest).
  void add_refreshed(sqlite::Connection& conn, const std::filesystem::path& profile_dir,
                     std::string_view resource_id) {
    const StoredManifest stored = read_resource_manifest(conn, resource_id);
    // The workspace comes from the row, so after a move the manifest is written under the new
    // root; nothing here removes one left under the old root.
    add(resolve_workspace_path(profile_dir, stored.workspace_id, stored.manifest_path),
        stored.manifest);
  }

  // Throws CatalogError (Io; Json for a manifest encoded here).
  void commit() {
    try {
      // This must come before files_.commit(), because it adds the manifests whose names were
      // taken to files_. In the other order they would miss the commit.
      write_in_place();
      files_.commit();
    } catch (const base::OsError& e) {
      throw CatalogError::io_failure(e.code());
    }
  }

 private:
  struct InPlace {
    std::filesystem::path path;
    ResourceManifest manifest;
    // Kept after the attempt to create the file, so that a replace-write for a taken name need not
    // encode the manifest again.
    std::string text;  // once encoded
  };

  // Throws CatalogError (Json).
  static std::string encode(const ResourceManifest& m) {
    try {
      return resource_manifest_text(m);
    } catch (const Error& e) {
      throw CatalogError::json(e.text());
    }
  }

  // Encodes and creates the manifests whose names are free, spread over a few threads (each
  // create waits on the file system), and hands those whose names are taken to the replace-writes.
  // Throws CatalogError (Json) or base::OsError.
  void write_in_place() {
    // One char per manifest rather than vector<bool>, whose packed bits could not be set from
    // several threads without a race. If the second of three names is taken, this ends as {0, 1,
    // 0} and only that manifest goes on to files_.
    std::vector<char> taken(in_place_.size(), 0);
    base::run_in_parallel(in_place_.size(), kWriteThreads, [&](std::size_t i) {
      // Each job touches only its own element of in_place_ and of taken, and neither vector is
      // resized while the jobs run, so no lock is needed.
      InPlace& one = in_place_[i];
      one.text = encode(one.manifest);
      if (!base::write_new_file(one.path, one.text)) taken[i] = 1;
    });
    // files_ is shared by the whole batch, so it is filled here, after the parallel part has
    // ended.
    for (std::size_t i = 0; i < in_place_.size(); ++i) {
      if (taken[i] != 0) files_.add(in_place_[i].path, in_place_[i].text);
    }
    in_place_.clear();
  }

  static constexpr std::size_t kWriteThreads = 4;
  FreshManifest fresh_;
  // Filled only with FreshManifest::InPlace; in the other mode it stays empty and write_in_place
  // has nothing to do.
  std::vector<InPlace> in_place_;
  base::ReplaceBatch files_;
  std::filesystem::path made_folder_;
};

}  // namespace

void write_resource_manifest(const std::filesystem::path& path, const ResourceManifest& m) {
  ManifestBatch batch;
  batch.add(path, m);
  batch.commit();
}

// The numbers passed to get() are positions in the SELECT list, from 0 for workspace_id to 20 for
// summary_version. A column added in the middle shifts every later number; one added at the end
// does not.
StoredManifest read_resource_manifest(sqlite::Connection& conn, std::string_view resource_id) {
  try {
    return conn
        .prepare_cached(
            "SELECT workspace_id, parent_id, kind, resource_kind, name, rel_path, mime_type, "
            "size_bytes, tags_json, updated_at, manifest_path, description, lifecycle, doc_type, "
            "classification, doc_date, doc_language, metadata_json, archival_json, sensitivity, "
            "summary_version FROM resources WHERE id = ?1")
        .query_row(
            [&](sqlite::Statement& s) {
              using Text = std::optional<std::string>;
              StoredManifest out;
              ResourceManifest& m = out.manifest;
              m.id = std::string(resource_id);
              out.workspace_id = s.get<std::string>(0);
              m.workspace_id = out.workspace_id;
              m.parent_id = s.get<Text>(1);
              m.kind = s.get<std::string>(2);
              m.resource_kind = s.get<std::string>(3);
              m.name = s.get<std::string>(4);
              m.rel_path = s.get<std::string>(5);
              m.mime_type = s.get<Text>(6);
              m.size = s.get<std::optional<std::int64_t>>(7);
              if (const Text tags = s.get<Text>(8)) {
                // Caught inside the row callback so that undecodable tags cost only the tags and
                // the rest of the manifest is still read.
                try {
                  m.tags = json::from_text<std::vector<std::string>>(*tags);
                } catch (const Error&) {
                  m.tags.clear();
                }
              }
              m.updated_at = s.get<std::string>(9);
              out.manifest_path = s.get<std::string>(10);
              m.description = s.get<Text>(11);
              m.lifecycle = s.get<Text>(12);
              m.doc_type = s.get<Text>(13);
              m.classification = s.get<Text>(14);
              m.doc_date = s.get<Text>(15);
              m.doc_language = s.get<Text>(16);
              m.metadata_json = s.get<Text>(17);
              m.archival_json = s.get<Text>(18);
              m.sensitivity = s.get<Text>(19);
              m.summary_version = s.get<std::optional<std::int32_t>>(20);
              // The stored path is worked out from id and name rather than read from a column, so
              // a refresh after a rename writes the path for the new name. Other kinds leave it
              // absent, which is written as null.
              if (m.kind == "file") {
                m.storage_path = data_root::resource_blob_relative_path(m.id, m.name);
              }
              return out;
            },
            resource_id);
  } catch (const sqlite::SqliteError& e) {
    throw CatalogError::sqlite(e);
  }
}

void refresh_resource_manifest(sqlite::Connection& conn, const std::filesystem::path& profile_dir,
                               std::string_view resource_id) {
  ManifestBatch batch;
  batch.add_refreshed(conn, profile_dir, resource_id);
  batch.commit();
}

namespace {

// Adds the manifests in the order of the ids, then commits once. With ids a, b, c where reading b
// fails, Throw commits a, never reads c and reports b's failure, while Skip writes a and c.
void write_manifest_batch(ManifestBatch& batch, sqlite::Connection& conn,
                          const std::filesystem::path& profile_dir,
                          const std::vector<std::string>& resource_ids,
                          ManifestFailure on_failure) {
  try {
    for (const std::string& id : resource_ids) {
      try {
        batch.add_refreshed(conn, profile_dir, id);
      } catch (const Error&) {
        // Leaves the loop for the outer handler, which commits what was added before this id.
        if (on_failure == ManifestFailure::Throw) throw;
      }
    }
  } catch (const Error&) {
    try {
      batch.commit();
    } catch (const CatalogError&) {
      // The first failure is the one reported.
    }
    // The inner handler has ended by now, so the exception in hand is again the one from the loop,
    // and that is what goes out.
    throw;
  }
  // Stands outside the try block, so a failure here goes straight to the caller and does not start
  // a second commit.
  batch.commit();
}

}  // namespace

void refresh_resource_manifests(sqlite::Connection& conn, const std::filesystem::path& profile_dir,
                                const std::vector<std::string>& resource_ids,
                                ManifestFailure on_failure) {
  ManifestBatch batch;
  write_manifest_batch(batch, conn, profile_dir, resource_ids, on_failure);
}

void write_new_resource_manifests(sqlite::Connection& conn,
                                  const std::filesystem::path& profile_dir,
                                  const std::vector<std::string>& resource_ids) {
  // Throw matters here: a writer that just created resources learns that a manifest could not be
  // written.
  ManifestBatch batch(FreshManifest::InPlace);
  write_manifest_batch(batch, conn, profile_dir, resource_ids, ManifestFailure::Throw);
}

void refresh_resource_manifests_quietly(sqlite::Connection& conn,
                                        const std::filesystem::path& profile_dir,
                                        const std::vector<std::string>& resource_ids) noexcept {
  try {
    // Skip covers only failures while adding; the commit can still throw, and an exception leaving
    // a noexcept function would end the program, hence the catch of everything.
    refresh_resource_manifests(conn, profile_dir, resource_ids, ManifestFailure::Skip);
  } catch (...) {}
}

void refresh_parent_manifests(sqlite::Connection& conn, const std::filesystem::path& profile_dir,
                              const std::vector<std::string>& folder_ids) noexcept {
  // A parent that is gone, or whose manifest cannot be written, keeps what it had.
  refresh_resource_manifests_quietly(conn, profile_dir, folder_ids);
}

}  // namespace tallow::mutations
