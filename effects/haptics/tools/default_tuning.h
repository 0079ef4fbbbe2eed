#pragma once
// The tuning shipped on the simulated device's odm partition.

#include "param_builder.h"

namespace quorix_params {

ParamFile defaultParams();
GunFile defaultGuns();

}  // namespace quorix_params
