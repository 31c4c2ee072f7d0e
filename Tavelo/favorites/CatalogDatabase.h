#pragma once

namespace tavelo {

// Whether the catalog database file ("catalog.db" in the application support
// folder) exists; the favorites and the restore consult the catalog only then.
bool catalogDatabaseFileExists();

}  // namespace tavelo
