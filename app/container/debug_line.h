#pragma once

#include <QDebug>
#include <QString>

#include <string>

namespace qox::app {

// One line of the app's debug log, written as it is (no quotes around it).
inline void debugLine(const QString& line) { qDebug().noquote() << line; }

inline void debugLine(const std::string& line) { debugLine(QString::fromStdString(line)); }

}  // namespace qox::app
