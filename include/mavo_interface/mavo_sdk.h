#pragma once
// Everything an application needs, in one include.

#include "mavo_interface/error.h"
#include "mavo_interface/log.h"
#include "mavo_interface/mavo_interface.h"
#include "mavo_interface/rpc.h"
#include "mavo_interface/rtde.h"
#include "mavo_interface/script.h"
#include "mavo_interface/type.h"
