// The engine every generated register map runs on: a map is a constant description table (registers,
// their identifiers, fields, formats) plus its typed records, and the fifteen operations look the
// identifier up in the table and act on the record it names. One copy of the operation code serves every
// map; the generated class keeps only thin typed accessors and a function that finds its records.
// Its parts, one concern each; the generated code includes this header alone.
#pragma once

#include "core/regmaps/bus_ops.h"
#include "core/regmaps/map_desc.h"
#include "core/regmaps/table_ops.h"
#include "core/regmaps/map_node.h"
#include "core/regmaps/member_layout.h"
#include "core/regmaps/composite_map.h"
#include "core/regmaps/records.h"
#include "core/regmaps/leaf_map.h"
