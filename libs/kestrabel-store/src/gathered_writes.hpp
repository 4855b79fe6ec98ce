#pragma once

namespace kestrabel::store::detail {

// The name of the file layer the store's connections open their files
// through: the system's own, except that the consecutive writes a
// transaction makes to its write-ahead log go out in one system call instead
// of two per page. Null where it could not be set up; the system's own layer
// is then used as it is.
const char* gathered_writes_vfs();

}  // namespace kestrabel::store::detail
