#pragma once
// The database layer: connections, statements, transactions, scoped authorizers and quoted names.
#include "sqlite/authorizer.h"
#include "sqlite/connection.h"
#include "sqlite/error.h"
#include "sqlite/identifier.h"
#include "sqlite/statement.h"
#include "sqlite/transaction.h"
