#pragma once
// The database layer: connections, statements, transactions, scoped authorizers, time limits and
// quoted names.
#include "sqlite/authorizer.h"
#include "sqlite/connection.h"
#include "sqlite/deadline.h"
#include "sqlite/error.h"
#include "sqlite/identifier.h"
#include "sqlite/statement.h"
#include "sqlite/transaction.h"
