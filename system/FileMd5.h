// The MD5 digest of a downloaded file (FileMd5 lives with the other file digests).
#pragma once
#include "system/FileDigest.h"
