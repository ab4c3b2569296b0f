// Everything of the core library.
#pragma once

#include "kestcore/conf.h"
#include "kestcore/credentials.h"
#include "kestcore/error.h"
#include "kestcore/file.h"
#include "kestcore/file_lock.h"
#include "kestcore/hash.h"
#include "kestcore/list.h"
#include "kestcore/proc.h"
#include "kestcore/serial.h"
#include "kestcore/str.h"
