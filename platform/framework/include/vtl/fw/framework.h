#pragma once
#include "vtl/fw/app.h"
#include "vtl/fw/context.h"
#include "vtl/fw/types.h"
