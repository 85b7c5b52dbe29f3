#pragma once

#include <QString>
#include <stdexcept>

// The one error type that is allowed to end the program. It never crosses Qt's event loop:
// every entry point runs through the guard in platform/widgets/ErrorGuard.h, which reports it and
// exits.
class AppError : public std::runtime_error {
public:
    AppError(int number, const QString& description)
        : std::runtime_error(description.toStdString()), m_number(number),
          m_description(description) {}

    int number() const { return m_number; }
    const QString& description() const { return m_description; }

private:
    int m_number;
    QString m_description;
};

// Every error number the program reports, those of the original runtime, so reports read
// familiar.
inline constexpr int kErrOutOfMemory = 7;
inline constexpr int kErrFileAlreadyExists = 58;
inline constexpr int kErrPermissionDenied = 70;
inline constexpr int kErrPathFileAccess = 75;
inline constexpr int kErrPathNotFound = 76;
inline constexpr int kErrCannotCreateObject = 429;
// The one the runtime gives for a failure inside a component that says no more than its text.
inline constexpr int kErrAutomation = 440;
