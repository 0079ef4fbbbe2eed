#pragma once
#include <utils/String16.h>
