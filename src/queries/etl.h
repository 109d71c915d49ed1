#pragma once
// The read side of extraction templates and of the generic extractions made with them. A
// template library's templates carry the library id as their owner (`workspace_id`).
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "queries/etl_records.h"

namespace tallow::sqlite {
class Connection;
}

namespace tallow::queries {

// The owner's templates by name (byte order). Throws QueryError.
std::vector<ExtractionTemplateRecord> list_extraction_templates(sqlite::Connection& conn,
                                                                std::string_view owner_id);
std::vector<ExtractionTemplateRecord> list_extraction_templates_by_type(
    sqlite::Connection& conn, std::string_view owner_id, std::string_view template_type);
// Every owner's templates of that type by name. Throws QueryError.
std::vector<ExtractionTemplateRecord> list_all_extraction_templates_by_type(
    sqlite::Connection& conn, std::string_view template_type);

// The template, or none: also when the statement or the row fails. Never throws.
std::optional<ExtractionTemplateRecord> get_extraction_template_by_id(sqlite::Connection& conn,
                                                                      std::string_view template_id);
std::optional<ExtractionTemplateRecord> get_extraction_template_by_name(sqlite::Connection& conn,
                                                                        std::string_view owner_id,
                                                                        std::string_view name);

// Newest `extracted_at` first. A given limit is bound as is (negative: every row, 0: none).
// Throw QueryError.
std::vector<EtlExtractionRecord> list_extractions_by_resource(sqlite::Connection& conn,
                                                              std::string_view resource_id);
std::vector<EtlExtractionRecord> list_extractions_by_template(
    sqlite::Connection& conn, std::string_view template_id,
    const std::optional<std::int64_t>& limit);
std::int64_t count_extractions_by_template(sqlite::Connection& conn, std::string_view template_id);

}  // namespace tallow::queries
