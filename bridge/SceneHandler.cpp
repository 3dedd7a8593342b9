/*
 * Feeds URLs and browsing activities from scene events into the current bridge's
 * appDelegateHandler(). The three entries tell the observer first, then go through openContexts()
 * or continueActivity(), so what arrives with a connection takes the same path as a later event.
 * Nothing is queued: with no current bridge, the event is dropped after the observer has seen it.
 */
#include "bridge/SceneHandler.h"

#include "bridge/Bridge.h"

namespace bridge {
namespace {

void openContexts(const std::vector<platform::OpenURLContext>& contexts) {
  auto* bridge = Bridge::current();
  if (!bridge) return;
  for (auto& context : contexts) bridge->appDelegateHandler().openURL(context.url, context.options.dictionary());
}

void continueActivity(const std::shared_ptr<platform::UserActivity>& activity) {
  auto* bridge = Bridge::current();
  if (!bridge || !activity) return;
  // An activity of another type, or a browsing one without a webpageURL, is ignored silently.
  if (activity->activityType == platform::userActivityTypeBrowsingWeb && activity->webpageURL)
    bridge->appDelegateHandler().continueUniversalLink(*activity->webpageURL);
}

}  // namespace

SceneHandler& SceneHandler::shared() {
  static SceneHandler handler;
  return handler;
}

void SceneHandler::sceneWillConnect(const std::shared_ptr<platform::Scene>& scene,
                                    const std::shared_ptr<platform::SceneSession>&,
                                    const platform::SceneConnectionOptions& options) {
  if (observer_) observer_("willConnect", scene);
  // URLs go out before activities, each group in the order the options list it.
  openContexts(options.urlContexts);
  for (auto& activity : options.userActivities) continueActivity(activity);
}

void SceneHandler::sceneOpenURLContexts(const std::shared_ptr<platform::Scene>& scene,
                                        const std::vector<platform::OpenURLContext>& contexts) {
  if (observer_) observer_("openURLContexts", scene);
  openContexts(contexts);
}

void SceneHandler::sceneContinueUserActivity(const std::shared_ptr<platform::Scene>& scene,
                                             const std::shared_ptr<platform::UserActivity>& activity) {
  if (observer_) observer_("continueUserActivity", scene);
  continueActivity(activity);
}

}  // namespace bridge
