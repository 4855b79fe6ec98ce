#pragma once

// The JSON reader and writer of the system, in one include:
//   json_value.hpp   the buffered tree (Value, Kind, Member)
//   json_error.hpp   refusals (Error, Place, Syntax) and their fixed texts
//   json_source.hpp  the streaming reader (TextSource) and buffered walking
//                    (ValueSource) behind one Source interface; parse()
//   json_read.hpp    typed reading: codecs, records, unions, enumerations,
//                    read_body(); the worked example is there
//   json_write.hpp   the compact writer (Writer) and the float and string
//                    formatting rules

#include "kestrabel/foundation/json_error.hpp"
#include "kestrabel/foundation/json_read.hpp"
#include "kestrabel/foundation/json_source.hpp"
#include "kestrabel/foundation/json_value.hpp"
#include "kestrabel/foundation/json_write.hpp"
