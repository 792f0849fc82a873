# liboryn4c is assembled from static parts: oryn_core (core/) and one
# oryn_<family> per module family of vc_TofCorrPostprocCode/. Tests link the
# parts they exercise; the shared library takes every part whole and exports
# only its C interface.

# oryn_static_part(<target>)
# Settings every part shares: position-independent code (it ends up in a
# shared library) and hidden symbols, so only functions marked with an export
# macro (ORYNTCORR_API, ...) leave liboryn4c. Registers the part for
# liboryn4c.
function(oryn_static_part target)
  set_target_properties(${target} PROPERTIES
    POSITION_INDEPENDENT_CODE ON
    CXX_VISIBILITY_PRESET hidden
    C_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  veltor_target_warnings(${target})
  set_property(GLOBAL APPEND PROPERTY ORYN4C_PARTS ${target})
endfunction()
