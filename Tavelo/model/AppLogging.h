#pragma once

#include "Platform/log/Logger.h"

#include <string>

namespace tavelo {

// A logger with the application identifier as subsystem.
log::Logger makeLogger(const std::string& category);

const log::Logger& audioLogger();      // "audio"
const log::Logger& backupLogger();     // "Backup"
const log::Logger& engineLogger();     // "EnginePlayer"
const log::Logger& searchLogger();     // "search"
const log::Logger& shortcutsLogger();  // "Shortcuts": the main log
const log::Logger& syncLogger();       // "sync"

// Writes message to the main log unless the same text was written less than
// intervalSeconds ago (on the main queue's clock).
void rateLimitedLog(const std::string& message, double intervalSeconds);

// Writes "App session started version=… build=… commit=… pid=…" once per process.
void logSessionStart();

}  // namespace tavelo
