#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>

class QLocalSocket;
class QTimer;

// Follows the line another program feeds, for a window beside it: watches the first of the endpoints
// that answers, a status a second, and looks again every few seconds while none does. A change goes
// on a connection of its own, so its answer never mixes with the watch's lines.
class TControlFollower : public QObject
{
    Q_OBJECT
public:
    explicit TControlFollower(const QStringList& endpoints, QObject* parent = nullptr);

    // Begins looking; a status or a loss is told from then on.
    void Start();
    bool Following() const { return m_following; }
    // The endpoint that is followed now; empty while none answers.
    QString Endpoint() const { return m_following ? m_endpoints.value(m_index) : QString(); }
    // Sends a set of these settings to the followed program; the answer comes as SetAnswered.
    void Set(const QJsonObject& settings);

    // How long to wait before looking again while nothing answers.
    static constexpr int RetryMs = 2000;

signals:
    // A status of the followed program's line (the control channel's "status" object).
    void StatusSeen(const QJsonObject& status);
    // The followed program went (or never answered since the start).
    void Lost();
    // The followed program's settings, when following begins.
    void SettingsSeen(const QJsonObject& settings);
    void SetAnswered(bool ok, const QString& text);

private:
    void TryNext();
    void Read();
    void Drop();

    QStringList m_endpoints;
    int m_index = 0;
    QLocalSocket* m_socket = nullptr;
    QTimer* m_retry = nullptr;
    QByteArray m_buffer;
    bool m_following = false;
    bool m_lostTold = false;
};
