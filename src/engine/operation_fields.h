#pragma once

// The configuration fields of one operation, each declared once. Every record of them
// (OperationConfig, the options dialog's OperationValues, a request's OperationPatch) and every
// codec (the settings file, JSON, zavrinctl's options, the dialog's checks) expands this table,
// so a new field is one new row here plus the places that show it.
//
// One row per field, in the order of the settings file's operation record:
//   Tag       the field's name in OperationField (what a refused check names)
//   name      member of every record, JSON key and the settings file's field name
//   Stored    type in OperationConfig: what the engine reads and the settings file holds
//   Input     type as the dialog, a request or zavrinctl give it, before the check (a port is
//             read as a signed number, so that the check can name one out of range)
//   fallback  value of a new record
//   file      settings-file codec: the ByteWriter/ByteReader call; none for a field the
//             record has no room for (a new field never gets one: the layout is fixed)
//   json      JSON codec: flag, protocol, text, number or ranges
//   option    zavrinctl's option: number or text for "--<flag> VALUE", own for one that
//             zavrinctl's own rules take (--remote HOST:PORT, --icmp/--no-icmp, ...)
//   flag      zavrinctl's option name
//   check     the dialog's check of the field (control/operation_values.cpp), noCheck for none
//   step      the check's place in the dialog's order (0 for no check)
//   template  where the new-operation template of AppSettings keeps the field:
//             templated(member), protocolTemplate (its two protocol flags) or noTemplate (the
//             settings file has room for no more)
#define ZAVRIN_OPERATION_FIELDS(X)                                                                 \
    X(Bounce, bounce, bool, bool, false, flag, flag, own, "--bounce", noCheck, 0,                  \
      templated(newBounce))                                                                        \
    X(Protocol, protocol, uint32_t, uint32_t, protocolTcp, u32, protocol, own, "", noCheck, 0,     \
      protocolTemplate)                                                                            \
    X(LocalInterface, localInterfaceText, std::string, std::string, {}, text, text, own,           \
      "--local-ip", checkLocalInterface, 7, templated(newLocalInterfaceText))                      \
    X(LocalPort, localPort, uint16_t, int32_t, 0, u16, number, number, "--local-port",             \
      checkLocalPort, 5, templated(newLocalPort))                                                  \
    X(RemoteHost, remoteHost, std::string, std::string, {}, text, text, own, "--remote",           \
      checkRemoteHost, 8, templated(newRemoteHost))                                                \
    X(RemotePort, remotePort, uint16_t, int32_t, 0, u16, number, own, "--remote-port",             \
      checkRemotePort, 6, templated(newRemotePort))                                                \
    X(MaxSessions, maxSessions, int32_t, int32_t, 100, i32, number, number, "--max-sessions",      \
      checkMaxSessions, 3, templated(newMaxSessions))                                              \
    X(UdpTimeout, udpTimeoutMs, int32_t, int32_t, 60000, i32, number, number, "--udp-timeout",     \
      checkUdpTimeout, 4, templated(newUdpTimeoutMs))                                              \
    X(ForwardIcmp, forwardIcmp, bool, bool, false, flag, flag, own, "--icmp", noCheck, 0,          \
      templated(newForwardIcmp))                                                                   \
    X(ApplyFilters, applyFilters, bool, bool, false, flag, flag, own, "--no-filters", noCheck, 0,  \
      noTemplate)                                                                                  \
    X(AllowList, allowList, std::optional<FilterList>, std::optional<FilterList>, {}, addressList, \
      ranges, own, "--allow", checkAllowList, 1, noTemplate)                                       \
    X(BlockList, blockList, std::optional<FilterList>, std::optional<FilterList>, {}, addressList, \
      ranges, own, "--block", checkBlockList, 2, noTemplate)
