#include "core/primitives/rf/rf_out_filter_paths.h"

#include <new>

#include "core/platform/startup.h"
#include "core/platform/status.h"

namespace nVEXAK000::FilterUtilities {

namespace {

// Static storage of the table, built in place by the init table (no dynamic initialiser).
alignas(RFOutFilterPathTable) unsigned char gTableStorage[sizeof(RFOutFilterPathTable)];
RFOutFilterPathTable* gTable = nullptr;

constexpr RFOutFilterSettings kRows[kPathCount] = {{0, 3}, {1, 2}, {2, 1}, {3, 0}};

void destroyTable(void* object) {
    gTable = nullptr;
    static_cast<RFOutFilterPathTable*>(object)->~RFOutFilterPathTable();
}

}  // namespace

void initializeRFOutFilterPathTable() {
    auto* table = new (gTableStorage) RFOutFilterPathTable();
    if (nQOAPALS100::registerExitHandler(&destroyTable, table) != 0) {
        // Nothing would free the rows at unload: leave the table empty, so commits fail instead.
        table->~RFOutFilterPathTable();
        return;
    }
    for (u32 path = 0; path < kPathCount; ++path) {
        nQOAPALS100::tStatus status;
        table->insert(static_cast<RFOutFilterPaths>(path), kRows[path], status);
    }
    gTable = table;
}

const RFOutFilterSettings* findRFOutFilterPath(u32 path) {
    if (gTable == nullptr) return nullptr;
    const RFOutFilterPathTable::Element* row = gTable->find(static_cast<RFOutFilterPaths>(path));
    return row != nullptr ? &row->value : nullptr;
}

RFOutFilterPathTable* rfOutFilterPathTable() { return gTable; }

}  // namespace nVEXAK000::FilterUtilities
