#pragma once

#include <QString>
#include <stdexcept>

// The one error type that is allowed to end the program. It never crosses Qt's event loop:
// every entry point runs through the guard in platform/ErrorGuard.h, which reports it and exits.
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

// Error numbers in the range the original runtime used, so reports read familiar.
inline constexpr int kErrFileNotFound = 53;
inline constexpr int kErrPermissionDenied = 70;
inline constexpr int kErrPathNotFound = 76;
inline constexpr int kErrCannotCreateObject = 429;
