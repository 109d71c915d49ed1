#pragma once
// Normalised views of a database for comparisons: its schema (what two databases built along
// different histories must agree on) and its rows.
#include <string>

#include "sqlite/sqlite.h"

namespace tallow::testing {

// One sorted line per table (columns sorted by name, with type, NOT NULL, default and key
// position), per foreign key, per index (key columns with order and collation, uniqueness,
// partial condition), per trigger (its SQL) and per virtual table (its SQL). Column order and
// CHECK constraints are left out: they depend on the history by design.
std::string normalized_schema(sqlite::Connection& conn);

// Every row of every table except SQLite's and the full-text shadow tables, as sorted lines.
std::string dump_rows(sqlite::Connection& conn);

// Names of the tables of the database (type 'table', including virtual and shadow tables).
std::vector<std::string> table_names(sqlite::Connection& conn);

}  // namespace tallow::testing
