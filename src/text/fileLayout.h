// The module file's layout for the program: the one description in
// format/moduleFile.h, which the library's module layer reads too. This header
// only passes it on to the pattern view, which still includes it by this name;
// once that file names format/moduleFile.h itself, this header goes.
#pragma once

#include "format/moduleFile.h"
