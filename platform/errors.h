#pragma once

#include <QString>
#include <stdexcept>

// An error of the platform layer (port, settings file, number conversion).
// Handlers let it through to the application-wide error report, which shows
// its text in a plain message box.
class PlatformError : public std::runtime_error {
public:
    explicit PlatformError(const QString &text)
        : std::runtime_error(text.toStdString()), m_text(text) {}
    QString text() const { return m_text; }

private:
    QString m_text;
};

// A text that is not a number.
class ConvertError : public PlatformError {
public:
    using PlatformError::PlatformError;
};

// The serial layer failed: open, read, write or settings.
class SerialError : public PlatformError {
public:
    using PlatformError::PlatformError;
};

// The settings file could not be written.
class SettingsFileError : public PlatformError {
public:
    using PlatformError::PlatformError;
};
