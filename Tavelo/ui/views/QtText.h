#pragma once

#include <QString>

#include <string>

namespace tavelo {

// Model texts are UTF-8 std::strings; views take QStrings.
inline QString toQString(const std::string& text) { return QString::fromStdString(text); }

}  // namespace tavelo
