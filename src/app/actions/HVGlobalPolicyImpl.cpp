/*
 * Registers the policy class with the class factory during static initialisation, under its own
 * name and the interface's registry name.
 */
#include "app/actions/HVGlobalPolicyImpl.h"

#include "foundation/ZClassFactory.h"

Z_CLASS_NAME_DEF(HVGlobalPolicyImpl);

namespace {

const ZClassRegistration gRegistration(HVGlobalPolicyImpl::kClassName,
                                       MHVGlobalPolicy::kRegistryName,
                                       &HVGlobalPolicyImpl::createInstance);

}  // namespace

ZObject* HVGlobalPolicyImpl::createInstance() { return new HVGlobalPolicyImpl; }
