#pragma once

// The CoreFoundation subset of the stand-in platform.

#include <CoreFoundation/CFBase.h>
#include <CoreFoundation/CFPlugInCOM.h>
#include <CoreFoundation/CFString.h>
#include <CoreFoundation/CFUUID.h>
