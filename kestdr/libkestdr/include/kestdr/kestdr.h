// Everything of the DR plan library in one include.
#pragma once

#include "kestdr/cache.h"
#include "kestdr/checker.h"
#include "kestdr/err.h"
#include "kestdr/log.h"
#include "kestdr/op_status.h"
#include "kestdr/operation.h"
#include "kestdr/plan.h"
#include "kestdr/reporter.h"
#include "kestdr/schedule.h"
#include "kestdr/snapshot.h"
#include "kestdr/topology.h"
#include "kestdr/types.h"
#include "kestdr/utils.h"
#include "kestdr/webapi.h"
