#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

// The one exception type of the program: a message text, as the item-by-item
// code records it in error lists.
class Exception : public std::exception {
public:
    explicit Exception(QString message) : message_(std::move(message)), utf8_(message_.toUtf8()) {}

    const QString& Message() const noexcept { return message_; }
    const char* what() const noexcept override { return utf8_.constData(); }

private:
    QString message_;
    QByteArray utf8_;
};
