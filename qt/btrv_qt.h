// The Qt bridge of the library: TableModel over any dataset.
#pragma once

#include "qt/field_values.h"
#include "qt/table_model.h"
