/*
 * Converts secrets to prefixed storage text and back. Encryption takes the text through UTF-8, the
 * platform's protector and base64; decryption picks its path by prefix and undoes those steps with
 * strict decoders. Failures on the protected path travel as exceptions up to decrypt, which turns
 * them into a log line and an empty result, whereas encrypt lets them through to its caller. A
 * protector is created for each protect or unprotect step.
 */
#include "services/system/credential_cipher_service.h"

#include "models/exceptions.h"
#include "platform/secret_protector.h"

#include <QLoggingCategory>
#include <QStringDecoder>

#include <optional>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

Q_LOGGING_CATEGORY(lcSecrets, "tovrin.system")

const QString kProtectedPrefix = u"dpapi:"_s;
// The colon is outside the base64 alphabet, so an unprefixed base64 value can never be taken for a
// prefixed one.
const QString kPlainPrefix = u"plain:"_s;

bool isBase64Character(QChar c)
{
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9')
           || c == u'+' || c == u'/';
}

// Standard-alphabet base64 with "=" fill only: a length that is a multiple of four, no spaces or
// line breaks, at most two "=" and only at the end.
std::optional<QByteArray> decodeBase64Strict(QStringView text)
{
    // "YQ==" passes with two fill characters and gives "a". "YQ=" fails here on its length, and
    // "A===" fails below, because at most two "=" count as fill and the third is then checked as
    // data.
    if (text.size() % 4 != 0) {
        return std::nullopt;
    }
    qsizetype fill = 0;
    while (fill < 2 && fill < text.size() && text.at(text.size() - 1 - fill) == u'=') {
        ++fill;
    }
    for (qsizetype i = 0; i < text.size() - fill; ++i) {
        if (!isBase64Character(text.at(i))) {
            return std::nullopt;
        }
    }
    // The text is pure ASCII by now, so toLatin1 loses nothing.
    const auto decoded = QByteArray::fromBase64Encoding(
        text.toLatin1(), QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) {
        return std::nullopt;
    }
    return decoded.decoded;
}

// Strict UTF-8: any invalid sequence is a failure, never a replacement character. A leading
// byte-order mark is kept, since it is part of the secret.
std::optional<QString> decodeUtf8Strict(const QByteArray &bytes)
{
    // Stateless makes a character cut off at the end of the bytes an error; a stateful decoder
    // would hold it back and wait for more input.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless
                                                     | QStringDecoder::Flag::ConvertInitialBom);
    // decode() returns a lazy object, and the conversion to QString does the work, so hasError()
    // means something only after this line.
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) {
        return std::nullopt;
    }
    return text;
}

} // namespace

QString CredentialCipherService::encrypt(const QString &plainText) const
{
    if (plainText.isEmpty()) {
        return {};
    }
    return kProtectedPrefix + protectWithDpapi(plainText);
}

QString CredentialCipherService::decrypt(const QString &storedText) const
{
    if (storedText.isEmpty()) {
        return {};
    }
    if (storedText.startsWith(kProtectedPrefix)) {
        try {
            return unprotectWithDpapi(storedText.mid(kProtectedPrefix.size()));
        } catch (const std::exception &error) {
            qCWarning(lcSecrets).noquote() << u"DPAPI decryption failed: "_s + errorText(error);
            return {};
        }
    }
    if (storedText.startsWith(kPlainPrefix)) {
        const std::optional<QByteArray> bytes =
            decodeBase64Strict(QStringView(storedText).mid(kPlainPrefix.size()));
        if (!bytes) {
            return {};
        }
        return decodeUtf8Strict(*bytes).value_or(QString());
    }
    // A value written by an earlier version without protection.
    if (const std::optional<QByteArray> bytes = decodeBase64Strict(storedText)) {
        // "YWJj" gives "abc". "test" also has the shape of base64, but its first decoded byte is
        // 0xB5, which cannot start a UTF-8 character, so it falls through and is returned as it
        // stands.
        if (std::optional<QString> text = decodeUtf8Strict(*bytes)) {
            return *text;
        }
    }
    return storedText;
}

QString CredentialCipherService::protectWithDpapi(const QString &plainText) const
{
    QByteArray plain = plainText.toUtf8();
    const QByteArray blob = platform::createSecretProtector()->protect(plain);
    // Overwrites the local UTF-8 copy of the secret once the protected blob exists; this is why
    // plain is not const.
    plain.fill('\0');
    return QString::fromLatin1(blob.toBase64());
}

QString CredentialCipherService::unprotectWithDpapi(const QString &base64Text) const
{
    const std::optional<QByteArray> blob = decodeBase64Strict(base64Text);
    if (!blob) {
        throw FormatException(u"Invalid base64 data"_s);
    }
    const QByteArray plain = platform::createSecretProtector()->unprotect(*blob);
    std::optional<QString> text = decodeUtf8Strict(plain);
    if (!text) {
        throw FormatException(u"Invalid UTF-8 data"_s);
    }
    return *std::move(text);
}

} // namespace tovrin
