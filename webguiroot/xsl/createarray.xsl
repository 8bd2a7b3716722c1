<?xml version="1.0" encoding="UTF-8"?>
<!-- The create-array form: the candidate disks, the RAID types the driver
     offers (those with an index in "raidindex"), and the settings each type
     takes. It posts "CreateArray" to arrman.cgi. old_createarray.xsl sets
     old-form for the older interface levels, whose form carries the block
     size in "cache" and knows no block size or sector size field. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:include href="common.xsl"/>
  <xsl:include href="array_devices.xsl"/>
  <xsl:output method="html" encoding="UTF-8" indent="yes"/>

  <xsl:variable name="old-form" select="false()"/>
  <xsl:variable name="page" select="/zem_morvane_page"/>
  <xsl:variable name="masks" select="$page/driverCapV2 = '1'"/>
  <!-- Only the level-3 create parser reads a block size and a sector size. -->
  <xsl:variable name="reads-block-size" select="number($page/apilevel) &gt;= 3"/>
  <!-- Block-size codes the form can name: the driver's range within the
       option texts 16K (5) to 2048K (12). -->
  <xsl:variable name="min-block">
    <xsl:choose>
      <xsl:when test="number($page/minblocksize) &gt; 5"><xsl:value-of select="number($page/minblocksize)"/></xsl:when>
      <xsl:otherwise>5</xsl:otherwise>
    </xsl:choose>
  </xsl:variable>
  <xsl:variable name="max-block">
    <xsl:choose>
      <xsl:when test="number($page/maxblocksize) &lt; 12"><xsl:value-of select="number($page/maxblocksize)"/></xsl:when>
      <xsl:otherwise>12</xsl:otherwise>
    </xsl:choose>
  </xsl:variable>

  <!-- Options for the block-size codes from code to max-block: "16K" for 5. -->
  <xsl:template name="block-options">
    <xsl:param name="code"/>
    <xsl:if test="$code &lt;= $max-block">
      <xsl:variable name="text" select="concat(substring-before(substring-after('|5:16K|6:32K|7:64K|8:128K|9:256K|10:512K|11:1024K|12:2048K|', concat('|', $code, ':')), '|'), '')"/>
      <option value="{$text}">
        <xsl:if test="$code = 7 or ($code = $min-block and $min-block &gt; 7)"><xsl:attribute name="selected">selected</xsl:attribute></xsl:if>
        <xsl:value-of select="$text"/>
      </option>
      <xsl:call-template name="block-options"><xsl:with-param name="code" select="$code + 1"/></xsl:call-template>
    </xsl:if>
  </xsl:template>

  <xsl:template name="type-field">
    <div>
    <label for="arraytype">RAID type</label>
    <select name="arraytype" id="arraytype" onchange="zemTypeChanged()">
      <!-- The old form cannot name the RAID 5 groups of a RAID 5/0. -->
      <xsl:for-each select="$page/raidindex/*[number(.) &gt;= 0 and not($old-form and local-name() = 'raid50')]">
        <xsl:variable name="child" select="local-name()"/>
        <xsl:variable name="cache" select="$page/cacheindex/*[local-name() = $child]"/>
        <option data-type="{$child}" data-max="{$page/raidmeb/*[local-name() = $child]}"
                data-none="{$cache/none}" data-through="{$cache/through}" data-back="{$cache/back}">
          <xsl:attribute name="value"><xsl:call-template name="type-text"><xsl:with-param name="child" select="$child"/></xsl:call-template></xsl:attribute>
          <xsl:call-template name="type-text"><xsl:with-param name="child" select="$child"/></xsl:call-template>
        </option>
      </xsl:for-each>
    </select>
    </div>
  </xsl:template>

  <!-- The fields of a new array, one template each, so that every form
     that makes an array (the create form, the OCE/ORLM destination) shows
     them alike. -->
  <xsl:template name="group-field">
    <div id="row-r5mem">
      <label for="R5mem">Disks per RAID 5</label>
      <input type="text" name="R5mem" id="R5mem" value="3"/>
    </div>
  </xsl:template>

  <xsl:template name="name-field">
    <xsl:param name="value" select="'Default'"/>
    <div>
      <label for="arrayname">Name</label>
      <input type="text" name="arrayname" id="arrayname" value="{$value}" maxlength="99"/>
    </div>
  </xsl:template>

  <!-- The block size in "blocksize", or in "cache" for the older levels. -->
  <xsl:template name="block-field">
    <xsl:param name="field" select="'blocksize'"/>
    <div id="row-block">
      <label for="{$field}">Block size</label>
      <select name="{$field}" id="{$field}">
        <xsl:call-template name="block-options"><xsl:with-param name="code" select="$min-block"/></xsl:call-template>
      </select>
    </div>
  </xsl:template>

  <xsl:template name="sector-field">
    <div>
      <label for="sectorsizeshift">Sector size</label>
      <select name="sectorsizeshift" id="sectorsizeshift">
        <option value="512B">512B</option>
        <option value="1k">1K</option>
        <option value="2k">2K</option>
        <option value="4k">4K</option>
      </select>
    </div>
  </xsl:template>

  <xsl:template name="cache-field">
    <div id="row-cache">
      <label for="cache">Cache policy</label>
      <select name="cache" id="cache">
        <option value="None">None</option>
        <option value="Write Through">Write Through</option>
        <option value="Write Back">Write Back</option>
      </select>
    </div>
  </xsl:template>

  <xsl:template name="init-capacity-fields">
    <div>
      <label for="initmethod">Initialization</label>
      <select name="initmethod" id="initmethod">
        <option value="Quick Init">Quick Init</option>
        <option value="Foreground">Foreground</option>
        <option value="Background">Background</option>
        <option value="Keep Old Data">Keep Old Data</option>
      </select>
    </div>
    <div>
      <label for="capacity">Capacity (MB)</label>
      <input type="text" name="capacity" id="capacity" value="Maximum"/>
    </div>
  </xsl:template>

  <xsl:template name="settings">
    <xsl:call-template name="group-field"/>
    <xsl:call-template name="name-field"/>
    <xsl:choose>
      <xsl:when test="$old-form">
        <!-- The older levels take the block size in the cache field. -->
        <xsl:call-template name="block-field"><xsl:with-param name="field" select="'cache'"/></xsl:call-template>
      </xsl:when>
      <xsl:otherwise>
        <xsl:if test="$reads-block-size">
          <xsl:call-template name="block-field"/>
          <xsl:if test="$page/isSupVarSecSize"><xsl:call-template name="sector-field"/></xsl:if>
        </xsl:if>
        <xsl:call-template name="cache-field"/>
      </xsl:otherwise>
    </xsl:choose>
    <xsl:call-template name="init-capacity-fields"/>
  </xsl:template>

  <!-- Shows the fields the chosen type takes; hidden fields are disabled so
       the form does not send them. -->
  <xsl:template name="script">
    <script type="text/javascript">
      <xsl:text>var zemOldForm = </xsl:text><xsl:value-of select="boolean($old-form)"/><xsl:text>;
var zemMasks = </xsl:text><xsl:value-of select="boolean($masks)"/><xsl:text><![CDATA[;
function zemShow(id, on) {
  var row = document.getElementById(id);
  if (!row) return;
  row.style.display = on ? '' : 'none';
  var fields = row.querySelectorAll('select, input');
  for (var i = 0; i < fields.length; ++i) fields[i].disabled = !on;
}
function zemTypeChanged() {
  var select = document.getElementById('arraytype');
  if (!select || select.selectedIndex < 0) return;
  var option = select.options[select.selectedIndex];
  var type = option.getAttribute('data-type');
  var striped = type != 'raid1' && type != 'raidjb';
  zemShow('row-r5mem', type == 'raid50' && !zemOldForm);
  zemShow('row-block', striped);
  if (zemOldForm) return;
  var cache = document.getElementById('cache');
  var offers = [];
  if (zemMasks) {
    if (option.getAttribute('data-none') == '1') offers.push('None');
    if (option.getAttribute('data-through') == '1') offers.push('Write Through');
    if (option.getAttribute('data-back') == '1') offers.push('Write Back');
  } else if (type == 'raid5' || type == 'raid6' || type == 'raid3' || type == 'raid50') {
    offers = ['Write Through', 'Write Back'];
  }
  while (cache.options.length) cache.remove(0);
  for (var j = 0; j < offers.length; ++j) cache.add(new Option(offers[j], offers[j]));
  zemShow('row-cache', offers.length > 0);
}
document.addEventListener('DOMContentLoaded', zemTypeChanged);
]]></xsl:text>
    </script>
  </xsl:template>

  <xsl:template match="/">
    <xsl:call-template name="frame">
      <xsl:with-param name="current" select="'arrman.cgi'"/>
      <xsl:with-param name="content">
        <xsl:call-template name="device-style"/>
        <form class="create box" id="createarray" method="post" action="arrman.cgi">
          <xsl:call-template name="ask-before-wiping"/>
          <h2>Create Array</h2>
          <input type="hidden" name="func" value="CreateArray"/>
          <input type="hidden" name="userid" value="{$uid}"/>
          <xsl:call-template name="type-field"/>
          <xsl:call-template name="settings"/>
          <h2>Member disks</h2>
          <xsl:call-template name="disk-table">
            <xsl:with-param name="disks" select="$page/zem_raid/disks"/>
            <xsl:with-param name="select" select="true()"/>
            <xsl:with-param name="id" select="'candidates'"/>
          </xsl:call-template>
          <input type="submit" id="submit" value="Create"/>
        </form>
        <xsl:call-template name="script"/>
      </xsl:with-param>
    </xsl:call-template>
  </xsl:template>
</xsl:stylesheet>
