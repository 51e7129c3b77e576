/*
 * Converts a connection's credential to JSON and back, and tells whether form input carries a
 * secret. An absent optional gets no JSON member, so it comes back absent.
 */
#include "StoredCredential.h"

namespace corvane::vault {

Json StoredCredential::toJson() const
{
    Json object = Json::object();
    object["authType"] = authType;
    // Tests presence, not content: a password that is set but empty is still written as "".
    if (password)
        object["password"] = toStd(*password);
    if (privateKey)
        object["privateKey"] = toStd(*privateKey);
    if (passphrase)
        object["passphrase"] = toStd(*passphrase);
    return object;
}

std::optional<StoredCredential> StoredCredential::fromJson(const Json &value)
{
    if (!value.is_object())
        return std::nullopt;
    auto type = value.find("authType");
    // Rejects the string "1" and also 1.0, which is a number but not an integer.
    if (type == value.end() || !type->is_number_integer())
        return std::nullopt;
    StoredCredential credential;
    credential.authType = type->get<int>();
    // A missing or non-string member becomes nullopt for that field alone; the rest of the
    // credential still loads.
    auto text = [&](const char *name) -> std::optional<QString> {
        auto it = value.find(name);
        if (it == value.end() || !it->is_string())
            return std::nullopt;
        return fromStd(it->get<std::string>());
    };
    credential.password = text("password");
    credential.privateKey = text("privateKey");
    credential.passphrase = text("passphrase");
    return credential;
}

bool hasCredentialInput(const CredentialInput &input)
{
    return (input.password && !input.password->isEmpty())
        || (input.privateKey && !input.privateKey->isEmpty());
}

} // namespace corvane::vault
