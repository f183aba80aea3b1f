#pragma once

#include <QList>
#include <QString>

namespace tovrin {

// One well-formed send-message block of a workflow document, in document order.
struct SendMessageStepReference
{
    int index = 0;
};

// One well-formed delegate-work block of a workflow document, in document order.
struct DelegateWorkStepReference
{
    int index = 0;
};

// Reads the hand-over syntax of a workflow document: fenced "[!SEND_MESSAGE]" and
// "[!DELEGATE_WORK]" blocks and the bare directives, never what stands inside comments. Holds
// no state; every operation answers for any text and never throws.
class SendMessageWorkflowParser final
{
public:
    // One reference per well-formed block; malformed blocks and an unclosed last block give none.
    QList<SendMessageStepReference> findSendMessageSteps(const QString &document) const;
    QList<DelegateWorkStepReference> findDelegateWorkSteps(const QString &document) const;

    // Whether the document hands work over this way: the first fence opener decides (true when a
    // closing fence follows it), otherwise any line naming the bare directive.
    bool containsSendMessageDirective(const QString &document) const;
    bool containsDelegateWorkDirective(const QString &document) const;
    bool containsChatMessageDirective(const QString &document) const;
};

} // namespace tovrin
