"""Records and enumerations of pykolu_mavo_sdk: attribute rules, views and copies, aliases,
exported members, the deprecated NavInfo.type."""

import math
import sys
import unittest
import warnings

import pykolu_mavo_sdk as sdk

I64 = 2**63

# record, attribute, accepted [(written, read back)], refused [values]. A refused value must
# raise TypeError and leave the last accepted value in place.
ATTRIBUTES = [
    (sdk.Header, "id", [("a", "a"), ("ü站", "ü站")], [1, b"a", None, "\ud800"]),
    (sdk.Header, "stamp", [(I64 - 1, I64 - 1), (-I64, -I64)], [I64, -I64 - 1, 1.0, "1", True]),
    (sdk.Header, "error_code", [(2**31 - 1, 2**31 - 1), (-2**31, -2**31)], [2**31, -2**31 - 1]),
    (sdk.RunningInfo, "location_score", [(127, 127), (-128, -128)], [200, 128, -129]),
    (sdk.MapInfo, "width", [(0, 0), (2**32 - 1, 2**32 - 1)], [-1, 2**32]),
    (sdk.CalibrationProcessInfo, "collected_data_count", [(2**32 - 1, 2**32 - 1)], [-1]),
    # single precision: what is stored is what reads back
    (sdk.Point2d, "x", [(0.1, 0.10000000149011612), (2, 2.0), (1e300, math.inf), (-1e300, -math.inf)],
     ["0.1", None, True]),
    (sdk.AgvDetails, "surplus_capacity", [(0.1, 0.10000000149011612)], []),
    (sdk.Pose2d, "x", [(0.1, 0.1), (3, 3.0)], ["1", 10**400]),
    (sdk.RunningInfo, "pause", [(True, True), (False, False)], [1, None, "yes"]),
    (sdk.RunningInfo, "running_mode", [(sdk.RunningMode.STOP, sdk.RunningMode.STOP)],
     [6, sdk.CalibrationType.NONE, None]),
    (sdk.MapInfo, "format", [(sdk.MapFormat.BASE64_PNG, sdk.MapFormat.BASE64_PNG)], [2]),
    (sdk.MapInfo, "data", [([127, -128], [127, -128]), ((1, 2), [1, 2]), (range(3), [0, 1, 2])],
     [[128], [1, "2"], [1, 2.0], b"ab", "ab", 5, None]),
    (sdk.NavGoalType, "stations_id", [(["a", "b"], ["a", "b"]), ((), [])], [["a", 1], "ab"]),
    (sdk.PathStation, "control_points", [([], [])], [[sdk.Pose2d()], [None]]),
    (sdk.RunningInfo, "current_speed", [], [None, sdk.Pose2d(), 1]),
]

# Every enumeration: its members in value order from 0.
ENUMERATIONS = {
    "RunningMode": "NONE START MAPPING NAVIGATE CHARGING MAINTAIN STOP",
    "FeedbackStatus": "NONE FINISHED FAILED RUNNING PAUSED CANCELED",
    "MapFormat": "NONE OCCUPANCY_GRID BASE64_PNG",
    "PathShape": "NONE LINE ARC BEZIER",
    "MapVirtualAreaType": "NONE OBSTACLE SLOW_DOWN INFLATE",
    "MapVirtualAreaShape": "NONE LINE ARC CIRCLE POLYGON",
    "NavType": "NONE FREE_TO_POSE FREE_TO_STATION PATH_TO_STATION",
    "AutoChargingType": "NONE LOW_POWER_TO_BOARD HIGH_POWER_LEAVE_BOARD FORCE_TO_BOARD FORCE_LEAVE_BOARD",
    "FirmwareUpdateMode": "NONE UPDATE FORCED_UPDATE NOT_UPDATE",
    "CalibrationType": "NONE LASER_ODOM",
    "ScriptRuntimeState": "RUNNING PAUSED STOPPED ABORTING",
}

FEEDBACK_STATUS_ALIASES = (
    "NavStatus SaveMapStatus SwitchMapStatus ChangeRunningModeStatus RelocationStatus "
    "SetPngMapAllInfoStatus GetPngMapAllInfoStatus GetGridMapStatus SendGridMapStatus GetPngMapStatus "
    "SendPngMapStatus SetGridMapAllInfoStatus GetGridMapAllInfoStatus CalibrationStatus "
    "PreviewPngMapStatus AutoAlignRailwayStatus").split()

DOCSTRINGS = {
    ("Speed", "v"): "线速度 (m/s)",
    ("Speed", "w"): "角速度 (rad/s)",
    ("Header", "id"): "唯一标识符",
    ("Header", "name"): "设备名称",
    ("Header", "stamp"): "纳秒时间戳",
    ("Header", "map_id"): "当前地图ID",
    ("Header", "error_code"): "错误码",
    ("Pose2d", "x"): "x坐标 (m)",
    ("Pose2d", "y"): "y坐标 (m)",
    ("Pose2d", "yaw"): "角度 (rad)",
    ("Point2d", "x"): "x坐标 (m)",
    ("Point2d", "y"): "y坐标 (m)",
    ("NavInfo", "nav_type"): "当前导航类型",
    ("NavInfo", "type"): "Deprecated since 0.7.0: 请使用 `nav_type` 替代。此属性返回 nav_type 的值。",
}

NOT_CONSTRUCTIBLE = {"SetGridMapAllInfoWorkingStatus", "GetGridMapAllInfoWorkingStatus"}


def record_classes():
    return [c for name, c in vars(sdk).items()
            if isinstance(c, type) and c.__name__ == name and name != "RpcClient"
            and not hasattr(c, "__members__")]


def properties(cls):
    return [name for name, p in vars(cls).items() if isinstance(p, property)]


class AttributeTest(unittest.TestCase):
    def test_accepted_and_refused_values(self):
        for cls, attribute, accepted, refused in ATTRIBUTES:
            record = cls()
            for written, expected in accepted:
                with self.subTest(record=cls.__name__, attribute=attribute, written=written):
                    setattr(record, attribute, written)
                    self.assertEqual(getattr(record, attribute), expected)
            kept = getattr(record, attribute)
            for value in refused:
                with self.subTest(record=cls.__name__, attribute=attribute, refused=value):
                    with self.assertRaises(TypeError):
                        setattr(record, attribute, value)
                    if isinstance(kept, (list, str, int, float)):
                        self.assertEqual(getattr(record, attribute), kept)

    def test_refused_record_value_leaves_the_nested_record(self):
        info = sdk.RunningInfo()
        info.current_speed.v = 0.5
        with self.assertRaises(TypeError):
            info.current_speed = sdk.Pose2d()
        self.assertEqual(info.current_speed.v, 0.5)

    def test_no_attribute_can_be_deleted(self):
        header = sdk.Header()
        with self.assertRaises(AttributeError):
            del header.id
        self.assertEqual(header.error_code, -1)


class NestingTest(unittest.TestCase):
    def test_nested_records_are_views_that_keep_their_parent_alive(self):
        info = sdk.RunningInfo()
        refs = sys.getrefcount(info)
        header = info.header
        self.assertEqual(sys.getrefcount(info), refs + 1)  # the view holds its parent
        header.id = "abc"
        self.assertEqual(info.header.id, "abc")
        del info
        header.id = "still usable"
        self.assertEqual(header.id, "still usable")
        # a view of a view of a temporary
        map_header = sdk.MapAllInfo().map.header
        map_header.map_id = "m"
        self.assertEqual(map_header.map_id, "m")

    def test_record_assignment_copies_into_the_parent(self):
        info = sdk.RunningInfo()
        speed = sdk.Speed()
        speed.v = 1.0
        info.current_speed = speed
        speed.v = 2.0
        self.assertEqual(info.current_speed.v, 1.0)

    def test_sequences_read_as_copies(self):
        everything = sdk.MapAllInfo()
        everything.stations.append(sdk.StationMark())
        self.assertEqual(everything.stations, [])
        station = sdk.StationMark()
        station.type = "work"
        everything.stations = [station]
        station.type = "changed after the assignment"
        read = everything.stations[0]
        read.type = "changed in the copy"
        self.assertEqual([s.type for s in everything.stations], ["work"])
        # an element read before the sequence is replaced stays usable
        everything.stations = []
        self.assertEqual(read.type, "changed in the copy")


class ConstructionTest(unittest.TestCase):
    def test_records_construct_without_arguments_only(self):
        for cls in record_classes():
            with self.subTest(record=cls.__name__):
                if cls.__name__ in NOT_CONSTRUCTIBLE:
                    with self.assertRaises(TypeError):
                        cls()
                    continue
                cls()
                with self.assertRaises(TypeError):
                    cls(1)
                with self.assertRaises(TypeError):
                    cls(id="x")

    def test_unconstructible_statuses_are_usable_inside_the_status_block(self):
        block = sdk.AsyncInterfaceResultStatus()
        block.set_grid_all_status.status = sdk.FeedbackStatus.RUNNING
        block.get_grid_all_status.header.id = "g"
        self.assertEqual(block.set_grid_all_status.status, sdk.FeedbackStatus.RUNNING)
        self.assertEqual(block.get_grid_all_status.header.id, "g")
        self.assertIs(type(block.set_grid_all_status), sdk.SetGridMapAllInfoWorkingStatus)

    def test_new_records_hold_the_library_defaults(self):
        self.assertEqual(sdk.Header().error_code, -1)
        self.assertEqual(sdk.NavInfo().goal_station.header.error_code, -1)
        self.assertEqual(sdk.MapInfo().format, sdk.MapFormat.NONE)
        self.assertEqual(sdk.MapAllInfo().map.data, [])

    def test_attribute_docstrings(self):
        for cls in record_classes():
            for attribute in properties(cls):
                with self.subTest(record=cls.__name__, attribute=attribute):
                    doc = vars(cls)[attribute].__doc__
                    self.assertEqual(doc or None, DOCSTRINGS.get((cls.__name__, attribute)))


class EnumerationTest(unittest.TestCase):
    def test_members_and_values(self):
        for name, members in ENUMERATIONS.items():
            with self.subTest(enumeration=name):
                enumeration = getattr(sdk, name)
                self.assertEqual({k: int(v) for k, v in enumeration.__members__.items()},
                                 {k: i for i, k in enumerate(members.split())})

    def test_members_equal_members_only(self):
        self.assertEqual(int(sdk.RunningMode.STOP), 6)
        self.assertNotEqual(sdk.RunningMode.STOP, 6)
        self.assertNotEqual(sdk.RunningMode.NONE, sdk.FeedbackStatus.NONE)
        self.assertEqual(sdk.RunningMode.STOP.name, "STOP")

    def test_module_aliases_are_the_same_classes(self):
        for alias in FEEDBACK_STATUS_ALIASES:
            with self.subTest(alias=alias):
                self.assertIs(getattr(sdk, alias), sdk.FeedbackStatus)
        self.assertIs(sdk.NavStatus.FINISHED, sdk.FeedbackStatus.FINISHED)
        self.assertIs(sdk.OccupancyGridMap, sdk.MapInfo)
        self.assertIs(sdk.Base64PngMap, sdk.MapInfo)
        self.assertEqual(sdk.Base64PngMap().__class__.__name__, "MapInfo")

    def test_exported_members_follow_registration_order(self):
        self.assertIs(sdk.NONE, sdk.CalibrationType.NONE)
        self.assertIs(sdk.STOP, sdk.RunningMode.STOP)
        self.assertIs(sdk.RUNNING, sdk.ScriptRuntimeState.RUNNING)
        self.assertIs(sdk.PAUSED, sdk.ScriptRuntimeState.PAUSED)
        self.assertIs(sdk.LINE, sdk.MapVirtualAreaShape.LINE)
        self.assertIs(sdk.ARC, sdk.MapVirtualAreaShape.ARC)
        self.assertIs(sdk.FINISHED, sdk.FeedbackStatus.FINISHED)
        self.assertIs(sdk.BEZIER, sdk.PathShape.BEZIER)
        self.assertFalse(hasattr(sdk, "OCCUPANCY_GRID"))
        self.assertFalse(hasattr(sdk, "BASE64_PNG"))
        self.assertIsNotNone(sdk.MapFormat.OCCUPANCY_GRID)


class DeprecatedNavTypeTest(unittest.TestCase):
    MESSAGE = "NavInfo.type 已弃用，请使用 nav_type 替代"

    def setUp(self):
        self.info = sdk.NavInfo()
        self.info.nav_type = sdk.NavType.PATH_TO_STATION

    def test_reading_type_warns_once_and_gives_nav_type(self):
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            value = self.info.type
        self.assertEqual(value, sdk.NavType.PATH_TO_STATION)
        self.assertEqual([(w.category, str(w.message)) for w in caught], [(DeprecationWarning, self.MESSAGE)])
        self.assertEqual(caught[0].filename, __file__)  # attributed to the reading line

    def test_warnings_as_errors_raise_it(self):
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            with self.assertRaisesRegex(DeprecationWarning, self.MESSAGE):
                self.info.type

    def test_type_is_read_only(self):
        with self.assertRaises(AttributeError):
            self.info.type = sdk.NavType.NONE

    def test_no_other_attribute_warns(self):
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            for cls in record_classes():
                if cls.__name__ in NOT_CONSTRUCTIBLE:
                    continue
                record = cls()
                for attribute in properties(cls):
                    if (cls.__name__, attribute) != ("NavInfo", "type"):
                        getattr(record, attribute)


if __name__ == "__main__":
    unittest.main()
