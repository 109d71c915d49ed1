#pragma once
// The database layer: connections, statements, transactions and scoped authorizers.
#include "sqlite/authorizer.h"
#include "sqlite/connection.h"
#include "sqlite/error.h"
#include "sqlite/statement.h"
#include "sqlite/transaction.h"
