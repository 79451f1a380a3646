#pragma once

#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

// A small HTTP/1.1 server on 127.0.0.1 that serves the map script a page loads (the conversion
// tests have a byte-scripted server of their own). Each path answers with fixed bytes, or never
// answers; the request targets are kept in the order they came.
class MapScriptServer : public QObject {
public:
    struct Reply {
        int status = 200;
        QByteArray contentType = "application/javascript; charset=utf-8";
        QByteArray body;
        bool hang = false; // keep the connection open and say nothing
        int delayMs = 0;   // how long the answer waits once the request is in
    };

    MapScriptServer() {
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection())
                serve(socket);
        });
    }

    bool start() { return server_.listen(QHostAddress::LocalHost); }

    void route(const QByteArray& path, Reply reply) { routes_.insert(path, std::move(reply)); }

    QUrl url(const QString& pathAndQuery) const {
        return QUrl(
            QStringLiteral("http://127.0.0.1:%1%2").arg(server_.serverPort()).arg(pathAndQuery));
    }

    /// Request targets ("/path?query", still encoded) in arrival order.
    const QList<QByteArray>& targets() const { return targets_; }

private:
    void serve(QTcpSocket* socket) {
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
            buffers_[socket] += socket->readAll();
            const QByteArray& data = buffers_[socket];
            if (!data.contains("\r\n\r\n"))
                return;
            const QList<QByteArray> requestLine = data.left(data.indexOf("\r\n")).split(' ');
            buffers_.remove(socket);
            if (requestLine.size() < 2)
                return socket->disconnectFromHost();
            const QByteArray target = requestLine.at(1);
            targets_ << target;
            const QByteArray path =
                target.left(target.indexOf('?') < 0 ? target.size() : target.indexOf('?'));
            const auto found = routes_.constFind(path);
            const Reply reply =
                found != routes_.cend() ? *found : Reply{404, "text/plain", "not here", false};
            if (reply.hang)
                return;
            QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) +
                              (reply.status == 200 ? " OK" : " Not Found") + "\r\n";
            head += "Content-Type: " + reply.contentType + "\r\n";
            head += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
            head += "Cache-Control: no-store\r\nConnection: close\r\n\r\n";
            QTimer::singleShot(reply.delayMs, socket, [socket, bytes = head + reply.body] {
                socket->write(bytes);
                socket->disconnectFromHost();
            });
        });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }

    QTcpServer server_;
    QHash<QByteArray, Reply> routes_;
    QHash<QTcpSocket*, QByteArray> buffers_;
    QList<QByteArray> targets_;
};
