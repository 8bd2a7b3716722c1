<?xml version="1.0" encoding="UTF-8"?>
<!-- The array list: this controller's arrays (and disks used alone) with
     their state, progress and members, a control for every operation the
     page offers on an array, every disk, the messages of the last command,
     and the way to a new array, a rescan, the beeper's mute and a refresh. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:include href="common.xsl"/>
  <xsl:include href="array_devices.xsl"/>
  <xsl:output method="html" encoding="UTF-8" indent="yes"/>

  <xsl:variable name="page" select="/zem_morvane_page"/>

  <xsl:template name="arrman-style">
    <style type="text/css">
      .actions form { display: inline; }
      .actions input[type=submit] { margin: 0 0 0 8px; padding: 6px 14px; }
      td.ops form { display: inline-block; margin: 0 6px 4px 0; }
      td.ops input[type=submit] { margin: 0; padding: 3px 10px; }
      td.ops input[type=text] { width: 110px; padding: 2px 4px; }
      td.ops a { display: inline-block; margin: 0 6px 4px 0; }
      td.ops select { padding: 2px 4px; }
    </style>
  </xsl:template>

  <!-- The hidden fields of every form of this page. -->
  <xsl:template name="command-fields">
    <xsl:param name="func"/>
    <xsl:param name="devid" select="''"/>
    <input type="hidden" name="func" value="{$func}"/>
    <xsl:if test="$devid != ''"><input type="hidden" name="devid" value="{$devid}"/></xsl:if>
    <input type="hidden" name="userid" value="{$uid}"/>
  </xsl:template>

  <!-- A cache policy of the box, chosen when it is the array's own. -->
  <xsl:template name="cache-option">
    <xsl:param name="array"/>
    <xsl:param name="text"/>
    <option value="{$text}">
      <xsl:if test="$array/cache_policy = $text"><xsl:attribute name="selected">selected</xsl:attribute></xsl:if>
      <xsl:value-of select="$text"/>
    </option>
  </xsl:template>

  <!-- One control per "operation" item of an array. -->
  <xsl:template name="array-operations">
    <xsl:param name="array"/>
    <xsl:variable name="devid" select="$array/@id"/>
    <xsl:for-each select="$array/operation">
      <xsl:variable name="op" select="@id"/>
      <xsl:choose>
        <xsl:when test="$op = 'Rename'">
          <form method="post" action="arrman.cgi" class="op" data-op="Rename">
            <xsl:call-template name="command-fields"><xsl:with-param name="func" select="'Rename'"/><xsl:with-param name="devid" select="$devid"/></xsl:call-template>
            <input type="text" name="newname" value="{$array/name}"/>
            <input type="submit" value="{.}"/>
          </form>
        </xsl:when>
        <xsl:when test="$op = 'CachePolicyV2'">
          <!-- Only the policies the array's level allows. -->
          <form method="post" action="arrman.cgi" class="op" data-op="CachePolicyV2">
            <xsl:call-template name="command-fields"><xsl:with-param name="func" select="'ChangeCachePolicy'"/><xsl:with-param name="devid" select="$devid"/></xsl:call-template>
            <select name="newcache">
              <xsl:if test="$array/cach/none = '1'"><xsl:call-template name="cache-option"><xsl:with-param name="array" select="$array"/><xsl:with-param name="text" select="'None'"/></xsl:call-template></xsl:if>
              <xsl:if test="$array/cach/through = '1'"><xsl:call-template name="cache-option"><xsl:with-param name="array" select="$array"/><xsl:with-param name="text" select="'Write Through'"/></xsl:call-template></xsl:if>
              <xsl:if test="$array/cach/back = '1'"><xsl:call-template name="cache-option"><xsl:with-param name="array" select="$array"/><xsl:with-param name="text" select="'Write Back'"/></xsl:call-template></xsl:if>
            </select>
            <input type="submit" value="{.}"/>
          </form>
        </xsl:when>
        <xsl:when test="$op = 'AddDiskToArray'">
          <form method="get" action="arrman.cgi" class="op" data-op="AddDiskToArray">
            <xsl:call-template name="command-fields"><xsl:with-param name="func" select="'ShowAddDisk'"/><xsl:with-param name="devid" select="$devid"/></xsl:call-template>
            <input type="submit" value="{.}"/>
          </form>
        </xsl:when>
        <xsl:when test="$op = 'ShowTransform'">
          <!-- The destination's type among those the driver offers. -->
          <form method="get" action="arrman.cgi" class="op" data-op="ShowTransform">
            <xsl:call-template name="command-fields"><xsl:with-param name="func" select="'ShowTransform'"/><xsl:with-param name="devid" select="$devid"/></xsl:call-template>
            <select name="targettype">
              <xsl:for-each select="$page/raidindex/*[number(.) != -1]">
                <xsl:variable name="type"><xsl:call-template name="type-text"><xsl:with-param name="child" select="local-name()"/></xsl:call-template></xsl:variable>
                <option value="{$type}" data-type="{local-name()}"><xsl:value-of select="$type"/></option>
              </xsl:for-each>
            </select>
            <input type="submit" value="{.}"/>
          </form>
        </xsl:when>
        <xsl:when test="$op = 'Recover'">
          <!-- The broken array is deleted before it is made again from
               the configuration its disks keep: ask first. -->
          <a class="op" data-op="Recover" data-name="{$array/name}"
             onclick="return confirm('Recover the array ' + this.getAttribute('data-name') + '? It is deleted and made again from the configuration stored on its disks.');">
            <xsl:attribute name="href"><xsl:call-template name="link"><xsl:with-param name="page" select="'arrman.cgi'"/><xsl:with-param name="query" select="concat('func=Recover&amp;devid=', $devid)"/></xsl:call-template></xsl:attribute>
            <xsl:value-of select="."/>
          </a>
        </xsl:when>
        <xsl:otherwise>
          <!-- Delete, UnplugArray, Verify, Initialize, Rebuild, Stop,
               ContinueTransform, ChangeCachePolicy: the command alone. -->
          <!-- A command that loses the data or the array asks first:
               what it does, and what follows. -->
          <xsl:variable name="verb">
            <xsl:choose>
              <xsl:when test="$op = 'Delete' or $op = 'Initialize'"><xsl:value-of select="$op"/></xsl:when>
              <xsl:when test="$op = 'UnplugArray'">Unplug</xsl:when>
            </xsl:choose>
          </xsl:variable>
          <xsl:variable name="consequence">
            <xsl:choose>
              <xsl:when test="$op = 'UnplugArray'">The system stops using it until it is found again.</xsl:when>
              <xsl:otherwise>Its data will be lost.</xsl:otherwise>
            </xsl:choose>
          </xsl:variable>
          <form method="post" action="arrman.cgi" class="op" data-op="{$op}">
            <xsl:if test="$verb != ''">
              <xsl:attribute name="data-name"><xsl:value-of select="$array/name"/></xsl:attribute>
              <xsl:attribute name="onsubmit">return confirm('<xsl:value-of select="$verb"/> the array ' + this.getAttribute('data-name') + '? <xsl:value-of select="$consequence"/>');</xsl:attribute>
            </xsl:if>
            <xsl:call-template name="command-fields"><xsl:with-param name="func" select="$op"/><xsl:with-param name="devid" select="$devid"/></xsl:call-template>
            <input type="submit" value="{.}"/>
          </form>
        </xsl:otherwise>
      </xsl:choose>
    </xsl:for-each>
  </xsl:template>

  <!-- The top-level devices of "logicals": arrays, and disks used alone. -->
  <xsl:template name="logicals-with-controls">
    <xsl:param name="logicals"/>
    <xsl:choose>
      <xsl:when test="$logicals/*">
        <table class="list" id="arrays">
          <tr><th>Name</th><th>Type</th><th>Capacity</th><th>State</th><th>Progress</th><th>Remaining</th><th>Members</th><th>Operations</th></tr>
          <xsl:for-each select="$logicals/array">
            <tr class="array" id="{@id}">
              <td class="name"><xsl:value-of select="name"/></td>
              <td class="type"><xsl:value-of select="type"/></td>
              <td class="capacity"><xsl:value-of select="capacity"/></td>
              <td class="state"><xsl:call-template name="device-state"><xsl:with-param name="flags" select="flags"/></xsl:call-template></td>
              <td class="progress">
                <xsl:value-of select="build_progress"/>
                <xsl:if test="build_progress and trans_progress"><xsl:text> </xsl:text></xsl:if>
                <xsl:value-of select="trans_progress"/>
              </td>
              <td class="remaining"><xsl:value-of select="remaining_time"/></td>
              <td class="members"><xsl:call-template name="array-members"><xsl:with-param name="array" select="."/></xsl:call-template></td>
              <td class="ops"><xsl:call-template name="array-operations"><xsl:with-param name="array" select="."/></xsl:call-template></td>
            </tr>
          </xsl:for-each>
          <xsl:for-each select="$logicals/disk">
            <tr class="single" id="{@id}">
              <td class="name"><xsl:value-of select="name"/></td>
              <td class="type">Single disk</td>
              <td class="capacity"><xsl:value-of select="capacity"/></td>
              <td class="state"><xsl:call-template name="device-state"><xsl:with-param name="flags" select="flags"/></xsl:call-template></td>
              <td></td><td></td><td></td><td></td>
            </tr>
          </xsl:for-each>
        </table>
      </xsl:when>
      <xsl:otherwise><p class="empty">No arrays on this controller.</p></xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <xsl:template match="/">
    <xsl:call-template name="frame">
      <xsl:with-param name="current" select="'arrman.cgi'"/>
      <xsl:with-param name="content">
        <xsl:call-template name="device-style"/>
        <xsl:call-template name="arrman-style"/>
        <div class="box" id="arrman">
          <h2>Arrays</h2>
          <div class="actions">
            <a id="create">
              <xsl:attribute name="href"><xsl:call-template name="link"><xsl:with-param name="page" select="'arrman.cgi'"/><xsl:with-param name="query" select="'func=ShowCreate'"/></xsl:call-template></xsl:attribute>
              <xsl:text>Create Array</xsl:text>
            </a>
            <form method="post" action="arrman.cgi" id="rescan">
              <xsl:call-template name="command-fields"><xsl:with-param name="func" select="'Rescan'"/></xsl:call-template>
              <input type="submit" value="Rescan"/>
            </form>
            <form method="post" action="arrman.cgi" id="beepermute">
              <xsl:call-template name="command-fields"><xsl:with-param name="func" select="'BeeperMute'"/></xsl:call-template>
              <input type="submit" value="Mute Beeper"/>
            </form>
            <form method="post" action="arrman.cgi" id="refresh">
              <xsl:call-template name="command-fields"><xsl:with-param name="func" select="'Refresh'"/></xsl:call-template>
              <input type="submit" value="Refresh"/>
            </form>
          </div>
          <xsl:call-template name="logicals-with-controls"><xsl:with-param name="logicals" select="$page/zem_raid/logicals"/></xsl:call-template>
        </div>
        <div class="box">
          <h2>Disks</h2>
          <xsl:call-template name="disk-table"><xsl:with-param name="disks" select="$page/zem_raid/disks"/><xsl:with-param name="arrays" select="$page/zem_raid/logicals/array"/></xsl:call-template>
        </div>
      </xsl:with-param>
    </xsl:call-template>
  </xsl:template>
</xsl:stylesheet>
