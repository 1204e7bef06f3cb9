// The certificate a server makes for itself: made once, kept, renewed over the same key before
// it ends (so the fingerprint devices pinned holds), never replaced silently when its key is
// damaged; and served by `sonavert-cloud` listening beyond loopback, with the fingerprint it
// prints.
#include "server/http/self_made_identity.h"

#include <QCryptographicHash>
#include <QProcess>
#include <QSslKey>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QtTest>

using namespace sonavert::cloud;
using namespace Qt::StringLiterals;

namespace {

const QDateTime kNow = QDateTime(QDate(2026, 12, 8), QTime(12, 0), Qt::UTC);

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// What a device computes from the certificate it is shown: Qt's DER of the public key.
QByteArray fingerprintSeenByADevice(const QSslCertificate& certificate) {
    return QCryptographicHash::hash(certificate.publicKey().toDer(), QCryptographicHash::Sha256);
}

} // namespace

class SelfMadeIdentityTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void madeOnceKeptThenRenewedOverTheSameKey() {
        QTemporaryDir data;
        const QString folder = data.filePath(QStringLiteral("tls"));
        const auto made = loadOrMakeIdentity(folder, QStringLiteral("Den PC"), kNow);
        QVERIFY2(made.ok(), made.ok() ? "" : qPrintable(made.error().description));
        QCOMPARE(made.value().origin, SelfMadeIdentity::Origin::Made);
        const QSslCertificate first = made.value().certificate;
        QVERIFY(!first.isNull());
        QVERIFY(first.isSelfSigned());
        QCOMPARE(first.expiryDate(), kNow.addDays(kSelfMadeValidityDays));
        QVERIFY(first.effectiveDate() <= kNow);
        QVERIFY(first.subjectAlternativeNames().values(QSsl::DnsEntry).contains(u"denpc.local"_s));
        QCOMPARE(made.value().keyFingerprint.size(), 32);
        QCOMPARE(made.value().keyFingerprint, fingerprintSeenByADevice(first));
        QVERIFY(!made.value().configuration.privateKey().isNull());
        // The key is the owner's alone, in a folder that is too.
        const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                                QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                                QFileDevice::WriteOther | QFileDevice::ExeOther;
        QVERIFY(QFile::permissions(folder + u"/key.pem"_s) & QFileDevice::ReadOwner);
        QCOMPARE(QFile::permissions(folder + u"/key.pem"_s) & others, QFileDevice::Permissions());
        QCOMPARE(QFileInfo(folder).permissions() & others, QFileDevice::Permissions());

        const auto kept = loadOrMakeIdentity(folder, QStringLiteral("Den PC"), kNow.addDays(300));
        QVERIFY(kept.ok());
        QCOMPARE(kept.value().origin, SelfMadeIdentity::Origin::Kept);
        QCOMPARE(kept.value().certificate, first);

        // Within the last month, the certificate is made again over the same key.
        const QDateTime late = kNow.addDays(kSelfMadeValidityDays - kSelfMadeRenewalDays + 1);
        const auto renewed = loadOrMakeIdentity(folder, QStringLiteral("Den PC"), late);
        QVERIFY(renewed.ok());
        QCOMPARE(renewed.value().origin, SelfMadeIdentity::Origin::Renewed);
        QVERIFY(renewed.value().certificate != first);
        QCOMPARE(renewed.value().certificate.expiryDate(), late.addDays(kSelfMadeValidityDays));
        QCOMPARE(renewed.value().keyFingerprint, made.value().keyFingerprint);

        // A clock set far back sees a certificate not valid yet: renewed, same key again.
        const auto early = loadOrMakeIdentity(folder, QStringLiteral("Den PC"), kNow.addDays(-90));
        QVERIFY(early.ok());
        QCOMPARE(early.value().origin, SelfMadeIdentity::Origin::Renewed);
        QCOMPARE(early.value().keyFingerprint, made.value().keyFingerprint);
    }

    void aDamagedKeyIsAnErrorAndStaysAsItIs() {
        QTemporaryDir data;
        const QString folder = data.filePath(QStringLiteral("tls"));
        QVERIFY(loadOrMakeIdentity(folder, QStringLiteral("den"), kNow).ok());
        QFile key(folder + u"/key.pem"_s);
        QVERIFY(key.open(QIODevice::WriteOnly | QIODevice::Truncate));
        key.write("-----BEGIN PRIVATE KEY-----\ngarbage\n");
        key.close();
        const QByteArray damaged = readAll(folder + u"/key.pem"_s);
        const auto refused = loadOrMakeIdentity(folder, QStringLiteral("den"), kNow);
        QVERIFY(!refused.ok());
        QVERIFY2(refused.error().description.contains(u"remove it"_s),
                 qPrintable(refused.error().description));
        QCOMPARE(readAll(folder + u"/key.pem"_s), damaged);

        // A certificate of another key is replaced, over the kept key.
        QTemporaryDir other;
        const auto foreign =
            loadOrMakeIdentity(other.filePath(QStringLiteral("tls")), QStringLiteral("den"), kNow);
        QVERIFY(foreign.ok());
        QTemporaryDir third;
        const QString mine = third.filePath(QStringLiteral("tls"));
        const auto own = loadOrMakeIdentity(mine, QStringLiteral("den"), kNow);
        QVERIFY(own.ok());
        QVERIFY(QFile::remove(mine + u"/certificate.pem"_s));
        QVERIFY(QFile::copy(other.filePath(QStringLiteral("tls/certificate.pem")),
                            mine + u"/certificate.pem"_s));
        const auto mended = loadOrMakeIdentity(mine, QStringLiteral("den"), kNow);
        QVERIFY(mended.ok());
        QCOMPARE(mended.value().origin, SelfMadeIdentity::Origin::Renewed);
        QCOMPARE(mended.value().keyFingerprint, own.value().keyFingerprint);
    }

    // A bare run stays on loopback in plain HTTP; listening beyond it serves TLS with the
    // certificate it made, whose fingerprint the start-up line prints, and a restart keeps it.
    void theServerServesItsOwnCertificateBeyondLoopback() {
        QTemporaryDir data;
        const auto serve = [&](const QString& listen, QString* url, QString* startLine) {
            QProcess server;
            server.start(QStringLiteral(SONAVERT_CLOUD_EXECUTABLE),
                         {QStringLiteral("--listen"), listen, QStringLiteral("--data-dir"),
                          data.path(), QStringLiteral("--no-advertise")});
            server.setReadChannel(QProcess::StandardOutput);
            while (!server.canReadLine())
                if (!server.waitForReadyRead(30000))
                    return QByteArray();
            *url = QString::fromUtf8(server.readLine()).trimmed();
            *startLine = QString::fromUtf8(server.readAllStandardError());
            QByteArray seen;
            if (url->startsWith(u"https://"_s)) {
                QSslSocket client;
                client.setPeerVerifyMode(QSslSocket::QueryPeer);
                client.connectToHostEncrypted(QStringLiteral("127.0.0.1"),
                                              static_cast<quint16>(QUrl(*url).port()));
                if (client.waitForEncrypted(30000))
                    seen = fingerprintSeenByADevice(client.peerCertificate());
            }
            server.terminate();
            server.waitForFinished(30000);
            return seen;
        };
        QString url;
        QString startLine;
        serve(QStringLiteral("127.0.0.1:0"), &url, &startLine);
        QVERIFY2(url.startsWith(u"http://127.0.0.1:"_s), qPrintable(url));
        QVERIFY(!QFile::exists(data.filePath(QStringLiteral("tls/key.pem"))));

        const QByteArray first = serve(QStringLiteral("0.0.0.0:0"), &url, &startLine);
        QVERIFY2(url.startsWith(u"https://"_s), qPrintable(url));
        QCOMPARE(first.size(), 32);
        QVERIFY2(startLine.contains(u"made its own certificate (key fingerprint "_s +
                                    fingerprintText(first) + u")"_s),
                 qPrintable(startLine));
        QCOMPARE(serve(QStringLiteral("0.0.0.0:0"), &url, &startLine), first);
        QVERIFY2(startLine.contains(u"serves its own certificate"_s), qPrintable(startLine));
    }
};

QTEST_GUILESS_MAIN(SelfMadeIdentityTest)
#include "self_made_identity_test.moc"
