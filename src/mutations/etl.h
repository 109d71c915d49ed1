#pragma once
// The write side of extraction templates and of the generic extractions made with them. A
// template is found by its name within its scope (a workspace id, or a template library id for a
// library's templates); the scope and library ids are stored as given, never looked up.
#include <string>
#include <string_view>

#include "mutations/etl_params.h"
#include "queries/etl_records.h"

namespace tallow::sqlite {
class Connection;
}

namespace tallow::mutations {

// Writes the template named by the request in one transaction: with a library id, the row of that
// library and name (whatever its scope); without, the scope's row of that name that belongs to no
// library. An existing row takes every column of the request except its scope, name and creation
// time (an optional key left out clears its column); else a new row is inserted. Answers the
// record assembled from the request, with the one time of this call as both times. Throws
// CatalogError Validation (empty scope, name or schema; schema that is not JSON) before anything
// is written, Sqlite (rolled back: a name taken outside the searched rows, an unknown type).
queries::ExtractionTemplateRecord upsert_extraction_template(sqlite::Connection& conn,
                                                             const UpsertTemplateParams& params);

// Deletes the template; its extractions go with it. Answers the id. Throws CatalogError
// ResourceNotFound (no such template), Sqlite.
std::string delete_extraction_template(sqlite::Connection& conn, std::string_view template_id);

// Stores one extraction of a resource (recycled ones too) by a template, under the template's
// scope; a "generated" one with confidence 1.0. Throws CatalogError Validation (empty or invalid
// fields JSON, a source other than "extracted" or "generated"), ResourceNotFound (the resource
// first, then the template), Sqlite; nothing is stored then.
queries::EtlExtractionRecord put_generic_extraction(sqlite::Connection& conn,
                                                    const PutExtractionParams& params);

// The record's compact JSON text, as the data table template code stores it. Throws Error when
// the writer fails.
std::string serialize_extraction_template_record(const queries::ExtractionTemplateRecord& record);

}  // namespace tallow::mutations
