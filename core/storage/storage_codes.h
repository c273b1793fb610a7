// Status codes of the calibration storage beyond the platform's own set.
#pragma once

#include "core/platform/types.h"

namespace wqtk {

constexpr i64 kStatusNullTable = -1074098093;              // no data: a parse without table bytes, a null address
constexpr i64 kStatusTableNeedsNewerReader = -1074098139;  // the driver is older than what it reads supports
constexpr i64 kStatusTableTooOld = -1074098141;            // what the driver reads, a table or firmware, is too old
constexpr i64 kStatusStaleSequenceNumber = -1074098143;    // a stale partition sequence number
constexpr i64 kStatusNoPartition = -1074098144;            // no partition, or no sequence number, for the id
constexpr i64 kStatusReadOnlyPartition = -1074098160;      // a read-only partition, or a core partition's range
constexpr i64 kStatusStagedPartition = -1074097800;        // a staged partition cannot be flushed
constexpr i64 kStatusCorruptStorage = -1074097804;         // corrupt storage: no readable table copy, a bad CRC or read-back
constexpr i64 kStatusCorePartitionMissing = -1074097807;   // a core partition is missing from the table
constexpr i64 kStatusTableSizeOutOfRange = -1074097809;    // the partition table's size is out of range
// Warning: a committed rewrite found no free space and went over the partition's stored copy.
constexpr i64 kWarningRewrittenInPlace = 1074097804;
// Warning: the change stands, as the next start will find it, but one of its two stored copies could not be written.
constexpr i64 kWarningCopyNotWritten = 1074097808;
// Warning: no sound record where the flash's table names one: the record reads as its defaults.
constexpr i64 kWarningRecordDefaults = 1074097806;
// Warning: a stream ended inside a record.
constexpr i64 kWarningShortStream = 52012;

}  // namespace wqtk
