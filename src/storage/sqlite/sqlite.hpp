// The metadata database `rag.sqlite`: opening and migrating it, the shared DbPool, the
// row records and codecs, and every named statement on its tables.
#pragma once

#include "storage/sqlite/chat.hpp"
#include "storage/sqlite/codecs.hpp"
#include "storage/sqlite/connect.hpp"
#include "storage/sqlite/documents.hpp"
#include "storage/sqlite/indexing.hpp"
#include "storage/sqlite/ingest_writes.hpp"
#include "storage/sqlite/migrations.hpp"
#include "storage/sqlite/pool.hpp"
#include "storage/sqlite/retrieval_reads.hpp"
#include "storage/sqlite/rows.hpp"
#include "storage/sqlite/uuid.hpp"
