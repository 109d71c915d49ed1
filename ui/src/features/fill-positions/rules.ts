// The fixed weights, thresholds, word lists and patterns of the rule-based recognition.

export const WEIGHTS = {
  emptyBonus: 0.35,
  placeholderBonus: 0.65,
  defaultValueBonus: 0.25,
  sdtBonus: 0.5,
  leftLabelBonus: 0.3,
  strongKeywordBonus: 0.35,
  weakKeywordBonus: 0.18,
  colonBonus: 0.1,
  upLabelBonus: 0.2,
  boldLabelBonus: 0.08,
  backgroundColorBonus: 0.25,
  borderBonus: 0.1,
  bidirectionalLabelBonus: 0.2,
  triangularLabelBonus: 0.18,
  plainLeftLabelPenalty: -0.05,
} as const;

export const LIMITS = {
  singleThreshold: 0.55,
  subtableThreshold: 0.62,
  highConfidence: 0.8,
  mediumConfidenceMin: 0.55,
  leftLookback: 5,
  upLookback: 5,
  emptyRowThreshold: 2,
} as const;

export const requiredBackgroundColors: readonly string[] = ['FFFF00', 'FFFF99', 'FFFF66', 'FFCC00'];

const words = (s: string): readonly string[] => s.split(' ');

export const STRONG_KEYWORDS = words(
  '名称 姓名 单位 公司 地址 电话 邮箱 传真 甲方 乙方 丙方 合同编号 签订日期 签订地点 合同金额 工程名称 施工单位 建设单位 监理单位 设计单位 勘察单位 分包单位 项目经理 专业工长 施工班组长 工程地点 工程编号 施工日期 验收日期 开工日期 竣工日期 检验批编号 验收部位 样本容量 抽样数量 编制人 审核人 审批人 检验员 施工员 安全员 资料员 监理 施工 设计 建设 勘察 检查记录 检查结果 检验结论 验收结论 金额 单价 数量 总价 大写 小写 税号 开户行 账号 负责人 经办人 批准人 日期 时间 年月日 有效期 规格 型号 品牌 批号 产地 厂家 合格 不合格 签字 盖章 签名 签署 签章',
);
export const WEAK_KEYWORDS = words(
  '备注 说明 内容 描述 备注说明 项目 类别 分类 类型 等级 编号 序号 代号 部门 职务 职称 尺寸 重量 面积 体积 长度 宽度 高度 厚度 标高 部位 方法 标准 依据 规范 条款 要求 规定 意见 建议 评价 评定 结果 主控项目 一般项目 验收项目 检查项目 设计值 实际值 允许偏差 最小 最大',
);
export const EXCLUDED_WORDS = words(
  '合计 小计 总计 汇总 页码 页数 第页 共页 目录 索引 附录 注: 注： 说明: 说明： 以下 以上 参见 详见 图示 图表 如图 见表 记录 依据 标准 规范 条款 要求 规定 主控项目 一般项目 验收项目 检查项目 最小 最大 实际值 设计值 允许偏差',
);
export const DATE_WORDS = words('日期 时间 年月日 有效期 签订日期 施工日期 验收日期 开工日期 竣工日期 出生日期 入职日期 截止日期 发布日期 更新日期 创建日期');
export const NUMBER_WORDS = words('数量 金额 单价 总价 面积 体积 重量 长度 宽度 高度 厚度 直径 半径 重量 个数 次数 人数 天数 月数 年数 比例 百分比 系数');
export const CHOICE_WORDS = words('合格 不合格 是 否 通过 不通过 同意 不同意 正常 异常 成功 失败 启用 禁用');
export const SIGNATURE_WORDS = words('签字 盖章 签名 签署 签章 公章 私章');
export const REQUIRED_LABEL_WORDS = words('名称 姓名 甲方 乙方 日期 金额 签字 盖章');

/** True when the text contains one of the words. */
export const matchesAny = (text: string, list: readonly string[]): boolean => list.some((w) => text.includes(w));

const PLACEHOLDER_PATTERNS: readonly RegExp[] = [
  /_{2,}/,
  /…/,
  /\.{3,}/,
  /[□■▢◻○]/,
  /【\s*】/,
  /\[\s*\]/,
  /（\s*）/,
  /\(\s*\)/,
  /年\s*月\s*日/,
  /YYYY[-/年]MM[-/月]DD/,
  /×{2,}/,
  /X{2,}/,
  /x{2,}/,
  /-{3,}/,
];

const DEFAULT_VALUE = /^(?:-+|\/|0|0\.0+|无|\/无)$/;

const PAGE_FURNITURE: readonly RegExp[] = [/^第\s*\d+\s*页$/, /^共\s*\d+\s*页$/, /^page\s*\d+$/i, /^\d{1,3}$/, /^目录$/, /^索引$/];

export const isPlaceholder = (text: string): boolean => PLACEHOLDER_PATTERNS.some((p) => p.test(text));
export const isDefaultValue = (trimmed: string): boolean => DEFAULT_VALUE.test(trimmed);
export const isPageFurniture = (trimmed: string): boolean => PAGE_FURNITURE.some((p) => p.test(trimmed));
export const isRequiredColor = (color: string | undefined): boolean =>
  color !== undefined && requiredBackgroundColors.includes(color.toUpperCase());
