// Records of the vehicle's status: the background tasks' progress and the network connections.

#include "bind_records.h"

namespace mavo_interface::python {

// Called second by bindTypes. It makes no enumeration<> call of its own, so it adds no member
// names to the last-wins order that the other areas depend on.
void bindStatusTypes(py::module_& m) {
  // Each call registers one task's progress record under its own name. The fourteen go in the same
  // task order as the status fields of AsyncInterfaceResultStatus below.
  workingStatus<SaveMapWorkingStatus>(m, "SaveMapWorkingStatus");
  workingStatus<SwitchMapWorkingStatus>(m, "SwitchMapWorkingStatus");
  workingStatus<ChangeModeWorkingStatus>(m, "ChangeModeWorkingStatus");
  workingStatus<RelocationWorkingStatus>(m, "RelocationWorkingStatus");
  workingStatus<GetGridMapWorkingStatus>(m, "GetGridMapWorkingStatus");
  workingStatus<SendGridMapWorkingStatus>(m, "SendGridMapWorkingStatus");
  workingStatus<GetPngMapWorkingStatus>(m, "GetPngMapWorkingStatus");
  workingStatus<SendPngMapWorkingStatus>(m, "SendPngMapWorkingStatus");
  workingStatus<SetPngMapAllInfoWorkingStatus>(m, "SetPngMapAllInfoWorkingStatus");
  workingStatus<GetPngMapAllInfoWorkingStatus>(m, "GetPngMapAllInfoWorkingStatus");
  // Reached only through AsyncInterfaceResultStatus.
  workingStatus<SetGridMapAllInfoWorkingStatus>(m, "SetGridMapAllInfoWorkingStatus", /*constructible=*/false);
  // Only this record and the set counterpart above pass constructible=false; the other twelve keep
  // the default.
  workingStatus<GetGridMapAllInfoWorkingStatus>(m, "GetGridMapAllInfoWorkingStatus", /*constructible=*/false);
  workingStatus<PreviewPngMapWorkingStatus>(m, "PreviewPngMapWorkingStatus");
  workingStatus<AutoAlignRailwayWorkingStatus>(m, "AutoAlignRailwayWorkingStatus");

  using A = AsyncInterfaceResultStatus;
  // Groups a header with fourteen status fields, one per task above. The field names are shortened
  // and do not follow the record names, e.g. set_png_all_status against
  // SetPngMapAllInfoWorkingStatus and align_railway_status against AutoAlignRailwayWorkingStatus.
  Record<A>(m, "AsyncInterfaceResultStatus")
      .field("header", &A::header)
      .field("save_map_status", &A::save_map_status)
      .field("switch_map_status", &A::switch_map_status)
      .field("change_running_mode_status", &A::change_running_mode_status)
      .field("relocation_status", &A::relocation_status)
      .field("get_grid_map_status", &A::get_grid_map_status)
      .field("send_grid_map_status", &A::send_grid_map_status)
      .field("get_png_map_status", &A::get_png_map_status)
      .field("send_png_map_status", &A::send_png_map_status)
      .field("set_png_all_status", &A::set_png_all_status)
      .field("get_png_all_status", &A::get_png_all_status)
      .field("set_grid_all_status", &A::set_grid_all_status)
      .field("get_grid_all_status", &A::get_grid_all_status)
      .field("preview_png_map_status", &A::preview_png_map_status)
      .field("align_railway_status", &A::align_railway_status);


  // IPv4 has ip, gateway, method and dns fields bound, while IPv6 has only ip and gateway; no
  // ipv6_method or ipv6_dns field is exposed.
  Record<IpAddressInfo>(m, "IpAddressInfo")
      .field("name", &IpAddressInfo::name)
      .field("type", &IpAddressInfo::type)
      .field("device", &IpAddressInfo::device)
      .field("ipv4_ip", &IpAddressInfo::ipv4_ip)
      .field("ipv4_gateway", &IpAddressInfo::ipv4_gateway)
      .field("ipv4_method", &IpAddressInfo::ipv4_method)
      .field("ipv4_dns", &IpAddressInfo::ipv4_dns)
      .field("ipv6_ip", &IpAddressInfo::ipv6_ip)
      .field("ipv6_gateway", &IpAddressInfo::ipv6_gateway);
}

}  // namespace mavo_interface::python
