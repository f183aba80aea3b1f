/*
 * Registers the makers of four card kinds with a ConsoleCardFactory. Each maker reads the
 * message's payload and returns a new widget without a parent, which the caller has to take over.
 * The makers of the two request cards also wrap the context's callback in a lambda that adds the
 * payload to the user's answer.
 */
#include "ui/run_console/run_console_cards.h"

#include "controllers/run_console/stock_chart_series.h"
#include "ui/run_console/compiled_run_bubble.h"
#include "ui/run_console/mcp_access_request_card.h"
#include "ui/run_console/runtime_user_input_request_card.h"
#include "ui/run_console/stock_chart_bubble.h"

#include <nlohmann/json.hpp>

namespace tovrin::ui {

namespace {

Json payloadOf(const Message &message)
{
    // A message without a payload is treated as one with an empty JSON object.
    return message.payload.value_or(Json::object());
}

} // namespace

void RunConsoleCards::install(ConsoleCardFactory &factory)
{
    factory.setMaker(ConsoleBodyKind::fileAccessCard,
                     [](const Message &message, const ConsoleCardContext &context) -> QWidget * {
                         const Json payload = payloadOf(message);
                         auto decide = context.onFileAccessDecision;
                         // The lambda holds copies of the payload and the callback, because the
                         // card can be answered long after this call, when the references to
                         // message and context are no longer valid.
                         return new McpAccessRequestCard(
                             payload, [payload, decide](const QString &optionId) {
                                 // With no callback set, the answer is dropped.
                                 if (decide) {
                                     decide(payload, optionId);
                                 }
                             });
                     });
    factory.setMaker(ConsoleBodyKind::inputCard,
                     [](const Message &message, const ConsoleCardContext &context) -> QWidget * {
                         const Json payload = payloadOf(message);
                         auto select = context.onRuntimeInputOptionSelected;
                         // The card reports just the chosen option; the payload is added here so
                         // that the receiver knows which request was answered.
                         return new RuntimeUserInputRequestCard(
                             payload, [payload, select](const Json &option) {
                                 if (select) {
                                     select(payload, option);
                                 }
                             });
                     });
    factory.setMaker(ConsoleBodyKind::compiledRun,
                     [](const Message &message, const ConsoleCardContext &context) -> QWidget * {
                         // Both settings are read from the context at the moment the card is made.
                         return new CompiledRunBubble(payloadOf(message), context.codegenVerbosity,
                                                      context.autoExpandToolEvents);
                     });
    factory.setMaker(ConsoleBodyKind::stockChart,
                     [](const Message &message, const ConsoleCardContext &) -> QWidget * {
                         // The JSON is turned into a symbol and points here, so the chart widget
                         // is built from those and not from the payload.
                         const StockChartSeries series =
                             StockChartSeries::fromPayload(payloadOf(message));
                         return new StockChartBubble(series.symbol, series.points);
                     });
}

} // namespace tovrin::ui
