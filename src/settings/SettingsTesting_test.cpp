/*
 * During static initialisation, registers TestAttachmentSettings by class name, with
 * RFBServerSettings as its base and createInstance() to make new objects.
 */
#include "settings/SettingsTesting_test.h"

#include "foundation/ZClassFactory.h"

namespace settingstest {

Z_CLASS_NAME_DEF(TestAttachmentSettings);

namespace {
const ZClassRegistration gRegistration(TestAttachmentSettings::kClassName,
                                       RFBServerSettings::kClassName,
                                       &TestAttachmentSettings::createInstance);
}  // namespace

}  // namespace settingstest
