#pragma once

// The byte sources of a live device. Each opens without blocking, hands over bytes as they
// come, and reports its loss once; the feed decides when to open it again.

#include <QByteArray>
#include <QFile>
#include <QObject>
#include <QSerialPort>
#include <QTcpSocket>
#include <QTimer>

#include <chrono>
#include <expected>
#include <optional>

namespace corlune::feed {

class FeedSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    /// Starts opening; ends in opened() or lost().
    virtual void open() = 0;
    /// Closes without reporting a loss.
    virtual void close() = 0;

signals:
    void opened();
    void bytesArrived(const QByteArray& bytes);
    /// Once per opening: the reason, in words for the status line.
    void lost(const QString& reason);
    /// Instead of lost, for a source that came to its end on purpose and plays again from its
    /// start when opened again (a replayed log).
    void ended(const QString& reason);
};

/// A serial port, 8N1. Qt SerialPort reports ReadError over and over in a busy loop once the
/// device is gone, so the port is closed on the first error.
class SerialSource final : public FeedSource {
    Q_OBJECT
public:
    SerialSource(QString path, int baud, QObject* parent = nullptr);
    ~SerialSource() override;
    void open() override;
    void close() override;

private:
    void onError(QSerialPort::SerialPortError error);
    void fail(const QString& reason);
    QString reasonOf(QSerialPort::SerialPortError error) const;

    QSerialPort port_;
    QString path_;
    int baud_;
    bool reporting_ = false;
};

/// A TCP stream; `greeting` is written once connected (gpsd's WATCH command).
class TcpSource final : public FeedSource {
    Q_OBJECT
public:
    TcpSource(QString host, quint16 port, QByteArray greeting, QObject* parent = nullptr);
    ~TcpSource() override;
    void open() override;
    void close() override;
    void setConnectTimeout(std::chrono::milliseconds timeout) {
        connectTimer_.setInterval(timeout);
    }

private:
    void fail(const QString& reason);

    QTcpSocket socket_;
    QTimer connectTimer_;
    QString host_;
    quint16 port_;
    QByteArray greeting_;
    bool reporting_ = false;
};

/// An NMEA log replayed at the pace of its own timestamps times `speed`: the lines of an epoch
/// together, the next epoch after the time between them (a second when the time goes back or
/// is missing, at most ten). The end of the log is reported as a loss, so it plays again. Only a
/// regular file is replayed: a FIFO or a device is refused with the reason, without waiting.
class ReplaySource final : public FeedSource {
    Q_OBJECT
public:
    ReplaySource(QString path, double speed, QObject* parent = nullptr);
    void open() override;
    void close() override;

private:
    std::expected<void, QString> openRegularFile();
    void pump();

    QFile file_;
    QTimer timer_;
    QString path_;
    double speed_;
    QByteArray held_;
    std::optional<int> epochMillis_;
};

} // namespace corlune::feed
